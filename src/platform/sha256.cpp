/*
 * Hashes an open file block by block through Sha256 and spells digests as hexadecimal, which the
 * system-specific Sha256 sources use too.
 */
#include "platform/sha256.h"

#include <algorithm>
#include <vector>

#include "platform/interrupt.h"
#include "platform/sha256_shared.h"

namespace marquill {

namespace {

constexpr std::size_t kBlock = 1 << 20;

}  // namespace

std::optional<std::string> sha256_of(const OpenFile& file, const std::atomic<bool>* give_up) {
  const std::optional<std::uint64_t> size = file.size();
  if (!size) return std::nullopt;
  Sha256 sum;
  std::vector<std::uint8_t> block(kBlock);
  for (std::uint64_t at = 0; at < *size; at += block.size()) {
    if (stop_reason() || (give_up != nullptr && give_up->load())) return std::nullopt;
    // Only the last block shrinks, and the loop steps by its size: 2.5 MiB goes as 1, 1 and 0.5
    // MiB. An empty file skips the loop and gives the sum of no bytes.
    block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, *size - at)));
    if (!file.read_at(at, block)) return std::nullopt;
    sum.update(block);
  }
  return sum.hex();
}

std::string hex_of(std::span<const std::uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace marquill
