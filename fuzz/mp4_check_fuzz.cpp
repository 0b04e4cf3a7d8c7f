/*
 * Feeds arbitrary bytes to check_mp4_bytes and aborts when its verdict contradicts the input or
 * itself.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "mp4/file_check.h"

namespace {

bool holds(std::span<const std::uint8_t> bytes, std::string_view text) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(text) !=
         std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const marquill::Mp4Check result = marquill::check_mp4_bytes(bytes);
  // A duration may come only with a whole file.
  if (!result.whole()) {
    if (result.duration_seconds) std::abort();
    return 0;
  }
  // A raw byte search ignores box nesting, so it tests a necessary condition only: a file judged
  // whole must at least contain each type.
  for (std::string_view type : {"ftyp", "moov", "mdat", "mvhd", "trak", "mdia", "hdlr", "vide"}) {
    if (!holds(bytes, type)) std::abort();
  }
  if (result.duration_seconds &&
      (!std::isfinite(*result.duration_seconds) || *result.duration_seconds < 0)) {
    std::abort();
  }
  return 0;
}
