/*
 * Computes SHA-256 through OpenSSL's EVP interface. A failed set-up or update clears ok, after
 * which update does nothing and hex returns nothing, so a caller learns of it from hex alone.
 */
#include <openssl/evp.h>

#include <array>

#include "platform/sha256.h"
#include "platform/sha256_shared.h"

namespace marquill {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  state_->ok =
      state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
  // Null, left by a failed allocation, is accepted here.
  EVP_MD_CTX_free(state_->context);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (state_->ok) state_->ok = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> Sha256::hex() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  // The context is finalised: a later update is ignored and a second hex gives nothing.
  state_->ok = false;
  return hex_of(digest);
}

}  // namespace marquill
