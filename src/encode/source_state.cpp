#include "encode/source_state.h"

#include <algorithm>
#include <vector>

namespace marquill {

namespace {

// Enough to hold the last fragment or the end of the media data of a recording still being
// written.
constexpr std::uint64_t kLastBytes = 64 * 1024;
// A movie box past this is digested only this far; the length and the last bytes still change
// with the file.
constexpr std::uint64_t kMaxDigestedMovie = 64ull << 20;
constexpr std::uint64_t kReadBlock = 1 << 20;

// FNV-1a, 64 bits: a digest to tell a changed file from the same one, not a guard against
// someone who makes two files alike on purpose.
void digest_into(std::uint64_t& digest, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    digest ^= byte;
    digest *= 0x100000001B3ull;
  }
}

bool digest_range(std::uint64_t& digest, const ReadAt& read_at, std::uint64_t from,
                  std::uint64_t to) {
  std::vector<std::uint8_t> block;
  for (std::uint64_t at = from; at < to; at += block.size()) {
    block.resize(static_cast<std::size_t>(std::min(kReadBlock, to - at)));
    if (!read_at(at, block)) return false;
    digest_into(digest, block);
  }
  return true;
}

}  // namespace

std::optional<Box> movie_box(std::uint64_t size, const ReadAt& read_at) {
  for (std::uint64_t at = 0; at < size;) {
    const auto box = box_at(read_at, at, size);
    if (!box || box->end > size) return std::nullopt;
    if (box->type == "moov") return box;
    at = box->end;
  }
  return std::nullopt;
}

std::optional<SourceState> source_state(std::uint64_t size, const ReadAt& read_at) {
  std::uint64_t digest = 0xCBF29CE484222325ull;
  if (const auto moov = movie_box(size, read_at)) {
    if (!digest_range(digest, read_at, moov->start,
                      moov->start + std::min(moov->end - moov->start, kMaxDigestedMovie))) {
      return std::nullopt;
    }
  }
  if (!digest_range(digest, read_at, size - std::min(size, kLastBytes), size)) return std::nullopt;
  return SourceState{size, digest};
}

std::optional<SourceState> source_state(const OpenFile& file) {
  const std::optional<std::uint64_t> size = file.size();
  if (!size) return std::nullopt;
  return source_state(*size, [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
    return file.read_at(offset, into);
  });
}

}  // namespace marquill
