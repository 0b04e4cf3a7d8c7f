/*
 * Computes SHA-256 through Windows CNG: the constructor opens a provider and a hash on it, update
 * feeds the hash and hex finishes it. A failed set-up or update clears ok, so later updates do
 * nothing and hex returns nothing.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <array>

#include "platform/sha256.h"
#include "platform/sha256_shared.h"

namespace marquill {

// CNG's own provider, opened for each sum: a sum takes far longer than the opening.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // Creating the hash needs the open provider; when opening fails, && skips it and the handle
  // stays null for the destructor.
  state_->ok =
      BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
      BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
  // The hash goes before the provider it was created from.
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  if (state_->algorithm != nullptr) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

// BCryptHashData takes a 32-bit length.
void Sha256::update(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kMost = 1u << 30;
  while (state_->ok && !bytes.empty()) {
    // 3 GiB goes in three parts of 1 GiB; a failed part ends the loop.
    const std::size_t part = std::min(bytes.size(), kMost);
    state_->ok = BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()),
                                               static_cast<ULONG>(part), 0));
    bytes = bytes.subspan(part);
  }
}

std::optional<std::string> Sha256::hex() {
  std::array<std::uint8_t, 32> digest{};
  if (!state_->ok || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(),
                                                      static_cast<ULONG>(digest.size()), 0))) {
    return std::nullopt;
  }
  state_->ok = false;
  return hex_of(digest);
}

}  // namespace marquill
