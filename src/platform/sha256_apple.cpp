#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <array>

#include "platform/sha256.h"
#include "platform/sha256_shared.h"

namespace marquill {

// CommonCrypto lives in libSystem, which every macOS program links; its calls cannot fail.
struct Sha256::State {
  CC_SHA256_CTX context{};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  CC_SHA256_Init(&state_->context);
}

Sha256::~Sha256() = default;

// CC_SHA256_Update takes a 32-bit length.
void Sha256::update(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kMost = 1u << 30;
  while (!bytes.empty()) {
    const std::size_t part = std::min(bytes.size(), kMost);
    CC_SHA256_Update(&state_->context, bytes.data(), static_cast<CC_LONG>(part));
    bytes = bytes.subspan(part);
  }
}

std::optional<std::string> Sha256::hex() {
  std::array<std::uint8_t, CC_SHA256_DIGEST_LENGTH> digest{};
  CC_SHA256_Final(digest.data(), &state_->context);
  return hex_of(digest);
}

}  // namespace marquill
