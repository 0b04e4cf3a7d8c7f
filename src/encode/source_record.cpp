/*
 * Writes a one-line record of the source into a copy's comment, and reads it back to tell whether
 * the source has changed since. On the way out, the record becomes text and is joined to the
 * source's own comment; on the way in, the comment is dug out of the movie box, its last line
 * parsed, and the result compared with the source's present state. Writer and parser share the
 * prefix, the field names and the hex form, so they have to change together.
 */
#include "encode/source_record.h"

#include <string_view>
#include <vector>

#include "core/text.h"

namespace marquill {

namespace {

// A copy's movie box with its metadata, read whole to find the record.
constexpr std::uint64_t kMaxCopyMovie = 128ull << 20;

// The iTunes-style item that FFmpeg writes the comment into.
constexpr std::string_view kCommentBox =
    "\xA9"
    "cmt";
constexpr std::string_view kRecordStart = "marquill-source ";
// Lower case only, and used in both directions: a digit's position is its value, so upper-case hex
// is refused on reading.
constexpr std::string_view kHexDigits = "0123456789abcdef";

// The camera's name in hex, so that no byte of it (a space, a line break) can end the field.
std::string hex_of(std::string_view bytes) {
  std::string hex;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and index outside the digits;
    // unsigned, it gives 14 and 9, hence "e9".
    const auto byte = static_cast<unsigned char>(c);
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 15];
  }
  return hex;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::size_t high = kHexDigits.find(hex[i]);
    const std::size_t low = kHexDigits.find(hex[i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    // "4a" gives 4 * 16 + 10 = 74, the letter J.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::optional<std::uint64_t> digest_of(std::string_view hex) {
  const std::optional<std::string> bytes = bytes_of_hex(hex);
  // A digest is exactly 16 hex digits, so a shortened one is refused instead of being read as a
  // smaller number.
  if (!bytes || bytes->size() != 8) return std::nullopt;
  std::uint64_t digest = 0;
  for (const char c : *bytes) digest = digest << 8 | static_cast<unsigned char>(c);
  return digest;
}

std::string digest_text(std::uint64_t digest) {
  std::string bytes;
  // Highest byte first, the order digest_of reads; leading zeros are kept, so 1 becomes fifteen
  // zeros and a 1.
  for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(digest >> shift);
  return hex_of(bytes);
}

// One "key=value" field into the record; false for a field that is not the record's.
bool take_field(std::string_view key, std::string_view value, SourceRecord& record) {
  const auto number = whole_number<std::int64_t>(value);
  // A size that is negative or no number falls through to the last branch and is refused there.
  if (key == "size" && number && *number >= 0) {
    record.size = static_cast<std::uint64_t>(*number);
  } else if (key == "digest") {
    record.digest = digest_of(value);
    return record.digest.has_value();
  } else if (key == "made" || key == "start") {
    (key == "made" ? record.made : record.start_utc) = number;
    return number.has_value();
  } else if (key == "camera") {
    record.camera = bytes_of_hex(value);
    return record.camera.has_value();
  } else {
    // The time of the source, which an older version recorded, means nothing now.
    return key == "modified_ns" && number;
  }
  return true;
}

// Strict on purpose of the whole line: one unknown key, bad value or piece without "=" discards
// the entire record. Fields may come in any order, and a repeated one takes its last value.
std::optional<SourceRecord> parse_record(std::string_view text) {
  if (!text.starts_with(kRecordStart)) return std::nullopt;
  text.remove_prefix(kRecordStart.size());
  SourceRecord record;
  bool sized = false;
  while (!text.empty()) {
    const std::string_view field = text.substr(0, text.find(' '));
    // The extra 1 drops the space after the field; the last field has none, so min stops at the
    // end of the text.
    text.remove_prefix(std::min(text.size(), field.size() + 1));
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    if (!take_field(field.substr(0, equals), field.substr(equals + 1), record)) return std::nullopt;
    // Size is the one required field. Its default of 0 could not be told from a recorded 0, hence
    // the separate flag.
    sized = sized || field.starts_with("size=");
  }
  return sized ? std::optional(record) : std::nullopt;
}

}  // namespace

std::string record_text(const SourceRecord& record) {
  std::string text = std::string(kRecordStart) + "size=" + std::to_string(record.size);
  if (record.digest) text += " digest=" + digest_text(*record.digest);
  if (record.made) text += " made=" + std::to_string(*record.made);
  if (record.start_utc) text += " start=" + std::to_string(*record.start_utc);
  if (record.camera) text += " camera=" + hex_of(*record.camera);
  return text;
}

// The record has to come last, because the reader looks only past the final line break. A source
// comment may hold several lines; the record itself never contains a break, its camera name being
// hex.
std::string copy_comment(const std::optional<std::string>& source_comment,
                         const SourceRecord& record) {
  return source_comment ? *source_comment + "\n" + record_text(record) : record_text(record);
}

// The comment lies in moov > udta > meta > ilst > ©cmt > data, after the data box's type and
// locale fields.
std::optional<std::string> mp4_comment(std::uint64_t size, const ReadAt& read_at) {
  const auto moov = movie_box(size, read_at);
  // Checked before the buffer is allocated, so a huge movie box costs no memory.
  if (!moov || moov->end - moov->body > kMaxCopyMovie) return std::nullopt;
  std::vector<std::uint8_t> movie(static_cast<std::size_t>(moov->end - moov->body));
  if (!read_at(moov->body, movie)) return std::nullopt;
  const auto meta = descend(movie, {"udta", "meta"});
  if (!meta) return std::nullopt;
  // The meta box opens with a version and flags; its child boxes are searched for only after them.
  const Fields after_version = full_box(*meta).second;
  if (!after_version.ok) return std::nullopt;
  const auto data =
      descend(after_version.bytes.subspan(after_version.at), {"ilst", kCommentBox, "data"});
  // The text follows 8 bytes of type and locale; a box of exactly 8 gives an empty comment, not a
  // missing one.
  if (!data || data->size() < 8) return std::nullopt;
  const Bytes text = data->subspan(8);
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::optional<SourceRecord> record_in_comment(std::string_view comment) {
  const std::size_t last_line = comment.rfind('\n');
  return parse_record(last_line == std::string_view::npos ? comment
                                                          : comment.substr(last_line + 1));
}

std::optional<SourceRecord> read_source_record(std::uint64_t size, const ReadAt& read_at) {
  const std::optional<std::string> comment = mp4_comment(size, read_at);
  return comment ? record_in_comment(*comment) : std::nullopt;
}

std::optional<SourceRecord> read_source_record(const std::filesystem::path& copy) {
  FileReader reader(copy);
  if (!reader.opened()) return std::nullopt;
  return read_source_record(reader.size(), reader.reader());
}

// Either difference is enough: the same length with another digest still counts as changed.
bool made_from_older_state(const SourceRecord& record, const SourceState& now) {
  return record.size != now.size || (record.digest && *record.digest != now.digest);
}

bool made_from_older_state(const std::filesystem::path& copy,
                           const std::optional<SourceState>& now) {
  const std::optional<SourceRecord> record = read_source_record(copy);
  // A missing record or an unknown present state gives false, so true always rests on a real
  // comparison.
  return record && now && made_from_older_state(*record, *now);
}

}  // namespace marquill
