#include "encode/source_state.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace marquill {

namespace {

// Enough to hold the last fragment or the end of the media data of a recording still being
// written.
constexpr std::uint64_t kLastBytes = 64 * 1024;
// A movie box past this is digested only this far; the length and the last bytes still change
// with the file.
constexpr std::uint64_t kMaxDigestedMovie = 64ull << 20;
// A copy's movie box with its metadata, read whole to find the record.
constexpr std::uint64_t kMaxCopyMovie = 128ull << 20;
constexpr std::uint64_t kReadBlock = 1 << 20;

// The iTunes-style item that FFmpeg writes the comment into.
constexpr std::string_view kCommentBox =
    "\xA9"
    "cmt";
constexpr std::string_view kRecordPrefix = "marquill-source size=";
constexpr std::string_view kModifiedField = " modified_ns=";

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

// The top-level movie box, where it lies whole inside the file.
std::optional<Box> movie_box(std::uint64_t size, const ReadAt& read_at) {
  for (std::uint64_t at = 0; at < size;) {
    const auto box = box_at(read_at, at, size);
    if (!box || box->end > size) return std::nullopt;
    if (box->type == "moov") return box;
    at = box->end;
  }
  return std::nullopt;
}

std::optional<SourceRecord> parse_record(std::string_view text) {
  if (!text.starts_with(kRecordPrefix)) return std::nullopt;
  text.remove_prefix(kRecordPrefix.size());
  const std::size_t split = text.find(kModifiedField);
  if (split == std::string_view::npos) return std::nullopt;
  const auto size = whole_number<std::int64_t>(text.substr(0, split));
  const auto modified = whole_number<std::int64_t>(text.substr(split + kModifiedField.size()));
  if (!size || *size < 0 || !modified) return std::nullopt;
  return SourceRecord{static_cast<std::uint64_t>(*size), *modified};
}

}  // namespace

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

std::string record_text(const SourceRecord& record) {
  return std::string(kRecordPrefix) + std::to_string(record.size) + std::string(kModifiedField) +
         std::to_string(record.modified_ns);
}

// The comment lies in moov > udta > meta > ilst > ©cmt > data, after the data box's type and
// locale fields.
std::optional<SourceRecord> read_source_record(std::uint64_t size, const ReadAt& read_at) {
  const auto moov = movie_box(size, read_at);
  if (!moov || moov->end - moov->body > kMaxCopyMovie) return std::nullopt;
  std::vector<std::uint8_t> movie(static_cast<std::size_t>(moov->end - moov->body));
  if (!read_at(moov->body, movie)) return std::nullopt;
  const auto meta = descend(movie, {"udta", "meta"});
  if (!meta) return std::nullopt;
  const Fields after_version = full_box(*meta).second;
  if (!after_version.ok) return std::nullopt;
  const auto data =
      descend(after_version.bytes.subspan(after_version.at), {"ilst", kCommentBox, "data"});
  if (!data || data->size() < 8) return std::nullopt;
  const Bytes text = data->subspan(8);
  return parse_record({reinterpret_cast<const char*>(text.data()), text.size()});
}

bool made_from_older_state(std::uint64_t size, const ReadAt& read_at,
                           const std::optional<FileFacts>& source) {
  const std::optional<SourceRecord> record = read_source_record(size, read_at);
  return record && source && *record != SourceRecord{source->size, source->modified_ns};
}

}  // namespace marquill
