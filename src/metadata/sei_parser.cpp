#include "metadata/sei_parser.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/iso8601.h"
#include "core/utf8_text.h"

namespace marquill {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 20> kRecordSignature{
    0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF,  // identifier
    0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xAA, 0xAB, 0xB2,  // identifier, then tag
};
constexpr std::size_t kShortestRecord = 49;
constexpr std::size_t kNameAt = 28;
constexpr std::size_t kOffsetAt = 60;
constexpr std::size_t kHexPreviewBytes = 32;

constexpr std::uint8_t kUserDataType = 5;
constexpr std::uint8_t kTrailingBits = 0x80;
constexpr std::size_t kStartCodeBytes = 3;
// A unit holds a handful of messages; a walk that meets more is walking through something else.
constexpr int kMostMessagesFollowed = 64;

using Reading = PayloadReading;

// Where a reading stands: the next byte, and how many zero bytes it read just before it.
struct Cursor {
  std::size_t pos = 0;
  int zeros = 0;
};

// An SEI unit's messages, from the first message header on, as far as the bytes go.
struct Unit {
  Bytes data;
  bool whole = false;  // the bytes end where the unit does; otherwise a window may have cut it
};

// Why a read stopped: it got what it wanted, the unit ended, or the bytes ended first.
enum class Stop { none, unit_end, data_end };

// 00 00 00, 00 00 01 and 00 00 02 never stand inside an escaped unit.
bool unescaped_zeros_at(Bytes data, std::size_t pos) {
  return data.size() - pos >= 3 && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] <= 0x02;
}

Stop end_of(const Unit& unit) {
  return unit.whole ? Stop::unit_end : Stop::data_end;
}

struct ByteRead {
  Stop stop = Stop::none;
  std::uint8_t value = 0;
};

ByteRead next_byte(const Unit& unit, Reading reading, Cursor& at) {
  if (reading == Reading::escaped) {
    if (at.zeros >= 2 && at.pos < unit.data.size() && unit.data[at.pos] == 0x03) {
      ++at.pos;
      at.zeros = 0;
    }
    if (unescaped_zeros_at(unit.data, at.pos)) return {Stop::unit_end};
  }
  if (at.pos >= unit.data.size()) return {end_of(unit)};
  const std::uint8_t value = unit.data[at.pos++];
  at.zeros = value == 0 ? at.zeros + 1 : 0;
  return {Stop::none, value};
}

struct CodedValue {
  Stop stop = Stop::none;
  std::size_t value = 0;
};

// A payload type or size: a run of FF bytes, each worth 255, and the byte after them.
CodedValue read_coded(const Unit& unit, Reading reading, Cursor& at) {
  std::size_t value = 0;
  for (;;) {
    const ByteRead byte = next_byte(unit, reading, at);
    if (byte.stop != Stop::none) return {byte.stop};
    value += byte.value;
    if (byte.value != 0xFF) return {Stop::none, value};
  }
}

// Moves past a payload of size bytes.
Stop skip(const Unit& unit, Reading reading, Cursor& at, std::size_t size) {
  if (reading == Reading::escaped) {
    for (std::size_t i = 0; i < size; ++i) {
      if (const ByteRead byte = next_byte(unit, reading, at); byte.stop != Stop::none) {
        return byte.stop;
      }
    }
    return Stop::none;
  }
  if (unit.data.size() - at.pos < size) {
    at.pos = unit.data.size();
    return end_of(unit);
  }
  const std::size_t from = at.pos;
  at.pos += size;
  int zeros = 0;
  while (zeros < 2 && at.pos - from > static_cast<std::size_t>(zeros) &&
         unit.data[at.pos - 1 - static_cast<std::size_t>(zeros)] == 0) {
    ++zeros;
  }
  at.zeros =
      at.pos - from == static_cast<std::size_t>(zeros) ? std::min(2, at.zeros + zeros) : zeros;
  return Stop::none;
}

// Up to count payload bytes in the reading; fewer when the unit or the bytes end first.
std::vector<std::uint8_t> read_payload(const Unit& unit, Reading reading, Cursor at,
                                       std::size_t count) {
  if (reading == Reading::as_stored) {
    const Bytes rest = unit.data.subspan(at.pos);
    return std::vector<std::uint8_t>(
        rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(count, rest.size())));
  }
  std::vector<std::uint8_t> payload;
  payload.reserve(std::min(count, unit.data.size() - at.pos));
  for (ByteRead byte;
       payload.size() < count && (byte = next_byte(unit, reading, at)).stop == Stop::none;) {
    payload.push_back(byte.value);
  }
  return payload;
}

bool closes_unit(Bytes data, std::size_t pos) {
  return pos < data.size() && data[pos] == kTrailingBits &&
         (pos + 1 == data.size() || data[pos + 1] == 0);
}

enum class Arrival { closes, fails, unknown };

Arrival arrival_of(Stop stop) {
  return stop == Stop::data_end ? Arrival::unknown : Arrival::fails;
}

// Whether the messages from at on, read one way, lead to the unit's closing byte.
Arrival walk_to_close(const Unit& unit, Reading reading, Cursor at) {
  for (int i = 0; i < kMostMessagesFollowed; ++i) {
    if (closes_unit(unit.data, at.pos)) return Arrival::closes;
    if (at.pos >= unit.data.size()) return arrival_of(end_of(unit));
    // No message header begins with these; the next unit does.
    if (unescaped_zeros_at(unit.data, at.pos)) return Arrival::fails;
    const CodedValue type = read_coded(unit, reading, at);
    if (type.stop != Stop::none) return arrival_of(type.stop);
    const CodedValue size = read_coded(unit, reading, at);
    if (size.stop != Stop::none) return arrival_of(size.stop);
    if (const Stop stop = skip(unit, reading, at, size.value); stop != Stop::none) {
      return arrival_of(stop);
    }
  }
  return Arrival::fails;
}

// A payload of size bytes at at, read one way, followed to the unit's close.
Arrival arrival(const Unit& unit, Reading reading, Cursor at, std::size_t size) {
  if (const Stop stop = skip(unit, reading, at, size); stop != Stop::none) {
    return arrival_of(stop);
  }
  return walk_to_close(unit, reading, at);
}

enum class SpanKind { plain, unescaped, either };

// What the payload's span as it stands holds, the zero bytes just before it included.
SpanKind span_kind(Bytes data, Cursor at, std::size_t size) {
  const std::size_t end = std::min(data.size(), at.pos + std::min(size, data.size()));
  SpanKind kind = SpanKind::plain;
  std::size_t pos = at.pos - static_cast<std::size_t>(std::min(at.zeros, 2));
  while (pos < end) {
    const void* zero = std::memchr(data.data() + pos, 0, end - pos);
    if (zero == nullptr) break;
    pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data.data());
    if (data.size() - pos >= 3 && data[pos + 1] == 0 && data[pos + 2] <= 0x03) {
      if (data[pos + 2] != 0x03) return SpanKind::unescaped;
      kind = SpanKind::either;
    }
    ++pos;
  }
  return kind;
}

// How the messages of one unit are read: settled by the first message that tells.
struct Walk {
  Unit unit;
  Cursor at;
  std::optional<Reading> settled;
};

// The reading of the payload of size bytes at the walk's cursor; nothing when the bytes end
// before it can be told.
std::optional<Reading> reading_of(Walk& walk, std::size_t size) {
  if (walk.settled) return walk.settled;
  switch (span_kind(walk.unit.data, walk.at, size)) {
    case SpanKind::plain:
      return Reading::as_stored;  // both readings give the same bytes
    case SpanKind::unescaped:
      return walk.settled = Reading::as_stored;
    case SpanKind::either:
      break;
  }
  const Arrival escaped = arrival(walk.unit, Reading::escaped, walk.at, size);
  if (escaped == Arrival::closes) return walk.settled = Reading::escaped;
  const Arrival as_stored = arrival(walk.unit, Reading::as_stored, walk.at, size);
  if (as_stored == Arrival::closes) return walk.settled = Reading::as_stored;
  if (escaped == Arrival::unknown || as_stored == Arrival::unknown) return std::nullopt;
  return walk.settled = Reading::escaped;
}

// Where a scan keeps what it found, whether it keeps the messages it meets, and which SEI unit of
// the scan this is.
struct Detail {
  SeiScan& scan;
  bool kept = false;
  std::size_t unit_number = 1;
};

// Only the messages that the detail lines tell of are kept, so that a window dense with SEI units
// costs no more memory with detail than without.
void note(const Detail& detail, SeiMessageSeen seen) {
  if (!detail.kept) return;
  if (seen.verdict == SeiMessageSeen::Verdict::not_camera &&
      detail.unit_number > kDetailedSeiUnits) {
    return;
  }
  seen.unit_number = detail.unit_number;
  detail.scan.messages.push_back(std::move(seen));
}
bool has_record_signature(Bytes start) {
  return start.size() >= kRecordSignature.size() &&
         std::memcmp(start.data(), kRecordSignature.data(), kRecordSignature.size()) == 0;
}

bool is_camera_record(Bytes payload) {
  return payload.size() >= kShortestRecord && has_record_signature(payload);
}

// The name's characters, after the bytes that are not valid UTF-8 are dropped.
std::vector<utf8proc_int32_t> code_points(Bytes raw) {
  const std::string valid =
      drop_invalid_utf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
  std::vector<utf8proc_int32_t> chars;
  for (std::size_t pos = 0; pos < valid.size();) {
    utf8proc_int32_t ch = 0;
    pos += static_cast<std::size_t>(
        utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(valid.size() - pos), &ch));
    chars.push_back(ch);
  }
  return chars;
}

// White space for trimming: space separators, and what the bidirectional classes call white
// space, paragraph and segment separators (tab, line breaks, the information separators).
bool is_white_space(utf8proc_int32_t ch) {
  const utf8proc_property_t* property = utf8proc_get_property(ch);
  return property->category == UTF8PROC_CATEGORY_ZS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_B ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

bool is_printable(utf8proc_int32_t ch) {
  if (ch == ' ') return true;
  switch (utf8proc_category(ch)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

// Trimming comes first, so a leading control character shields the spaces after it.
std::string clean_name(Bytes raw) {
  const std::vector<utf8proc_int32_t> chars = code_points(raw);
  const auto first = std::find_if_not(chars.begin(), chars.end(), is_white_space);
  const auto last =
      std::find_if_not(chars.rbegin(), std::make_reverse_iterator(first), is_white_space).base();
  std::string name;
  for (auto it = first; it != last; ++it) {
    if (!is_printable(*it)) continue;
    std::array<utf8proc_uint8_t, 4> encoded{};
    const auto length = utf8proc_encode_char(*it, encoded.data());
    name.append(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
  }
  return name;
}

// The name has no fixed width: it runs to the first zero byte, through the offset byte if need be.
Bytes name_bytes(Bytes payload) {
  const Bytes tail = payload.subspan(kNameAt);
  return tail.first(
      static_cast<std::size_t>(std::find(tail.begin(), tail.end(), 0) - tail.begin()));
}

std::uint32_t read_u32_le(Bytes bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::optional<SeiInfo> decode_record(Bytes payload) {
  if (payload.size() <= kOffsetAt) return std::nullopt;
  const int offset = static_cast<std::int8_t>(payload[kOffsetAt]);
  std::string name = clean_name(name_bytes(payload));
  const std::uint32_t time = read_u32_le(payload.subspan(kRecordTimeAt, 4));
  return SeiInfo{std::move(name), offset, time};
}

// A user-data message: its first bytes tell whether it is the camera's, and only then is the rest
// read. Most user-data messages are not the camera's.
std::optional<SeiInfo> read_user_data(const Unit& unit, Reading reading, Cursor at,
                                      std::size_t size, const Detail& detail) {
  std::vector<std::uint8_t> preview =
      read_payload(unit, reading, at, std::min(size, kHexPreviewBytes));
  SeiMessageSeen seen{.size = size};
  if (has_record_signature(preview)) {
    const std::vector<std::uint8_t> payload = read_payload(unit, reading, at, size);
    if (is_camera_record(payload)) {
      seen.record = decode_record(payload);
      seen.verdict =
          seen.record ? SeiMessageSeen::Verdict::camera : SeiMessageSeen::Verdict::cut_short;
      seen.payload_bytes = payload.size();
    }
  }
  std::optional<SeiInfo> record = seen.record;
  seen.preview = std::move(preview);
  note(detail, std::move(seen));
  return record;
}

// Finds the first camera record among the unit's messages and keeps it with its reading.
bool walk_messages(const Unit& unit, const Detail& detail) {
  Walk walk{unit, {}, std::nullopt};
  while (walk.at.pos < unit.data.size() && !closes_unit(unit.data, walk.at.pos) &&
         !unescaped_zeros_at(unit.data, walk.at.pos)) {
    const Reading header_reading = walk.settled.value_or(Reading::escaped);
    const CodedValue type = read_coded(unit, header_reading, walk.at);
    if (type.stop != Stop::none) return false;
    const CodedValue size = read_coded(unit, header_reading, walk.at);
    if (size.stop != Stop::none) return false;
    const std::optional<Reading> reading = reading_of(walk, size.value);
    if (!reading) {
      if (type.value == kUserDataType) {
        note(detail, {.verdict = SeiMessageSeen::Verdict::undecided, .size = size.value});
      }
      return false;
    }
    if (type.value == kUserDataType) {
      if (auto info = read_user_data(unit, *reading, walk.at, size.value, detail)) {
        detail.scan.record = std::move(info);
        detail.scan.reading = *reading;
        return true;
      }
    }
    if (skip(unit, *reading, walk.at, size.value) != Stop::none) return false;
  }
  return false;
}

// The SEI units of a start-code stream, by their start code and NAL header. H.264 marks an SEI
// unit with the single header byte 06; HEVC with a prefix (39) or suffix (40) type in layer 0.
struct Marker {
  std::size_t start;       // its first byte, the leading zero of a four-byte start code if any
  std::size_t start_code;  // the 00 00 01 within it
  std::size_t first_message;
  VideoCodec codec;
};

Marker marker_at(Bytes data, std::size_t start_code, std::size_t header_bytes, VideoCodec codec) {
  const std::size_t start =
      start_code > 0 && data[start_code - 1] == 0 ? start_code - 1 : start_code;
  return {start, start_code, start_code + kStartCodeBytes + header_bytes, codec};
}

bool is_hevc_sei_header(Bytes data, std::size_t pos) {
  return data.size() - pos >= 2 && (data[pos] == 0x4E || data[pos] == 0x50) &&
         data[pos + 1] >= 0x01 && data[pos + 1] <= 0x07;
}

// The first marker whose 00 00 01 begins at or after from. A four-byte start code holds a
// three-byte one, so each marker is found once, by its three-byte code. Slice data holds a 01
// byte about every 256 bytes, so memchr passes over it at close to memory speed.
std::optional<Marker> next_marker(Bytes data, std::size_t from) {
  for (std::size_t one = from + 2; one < data.size(); ++one) {
    const void* hit = std::memchr(data.data() + one, 0x01, data.size() - one);
    if (hit == nullptr) return std::nullopt;
    one = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
    if (data[one - 1] != 0 || data[one - 2] != 0 || one + 1 >= data.size()) continue;
    if (data[one + 1] == 0x06) return marker_at(data, one - 2, 1, VideoCodec::h264);
    if (is_hevc_sei_header(data, one + 1)) return marker_at(data, one - 2, 2, VideoCodec::hevc);
  }
  return std::nullopt;
}

}  // namespace

SeiScan scan_sei(std::span<const std::uint8_t> data, SeiDetail detail) {
  SeiScan scan;
  // Each search resumes just inside the marker before it rather than after its messages, whose
  // claimed sizes may cover later markers.
  for (std::optional<Marker> marker = next_marker(data, 0); marker;
       marker = next_marker(data, marker->start_code + 1)) {
    if (scan.units_seen == 0) {
      scan.first_unit_at = marker->start;
      scan.first_unit_codec = marker->codec;
    }
    ++scan.units_seen;
    const Unit unit{data.subspan(marker->first_message), false};
    if (walk_messages(unit, {scan, detail == SeiDetail::kept, scan.units_seen})) break;
  }
  return scan;
}

SeiScan scan_sei_in_nal_unit(std::span<const std::uint8_t> nal_unit, VideoCodec codec,
                             SeiDetail detail) {
  SeiScan scan;
  if (!is_sei_unit(codec, nal_unit)) return scan;
  const std::size_t header_bytes = nal_header_bytes(codec);
  scan.units_seen = 1;
  scan.first_unit_at = 0;
  scan.first_unit_codec = codec;
  walk_messages({nal_unit.subspan(header_bytes), true}, {scan, detail == SeiDetail::kept, 1});
  return scan;
}

SeiInfo filmed_later(const SeiInfo& record, std::int64_t seconds) {
  SeiInfo later = record;
  later.start_utc += seconds;
  return later;
}

std::string camera_date(const SeiInfo& record) {
  return month_day_year(local_start_seconds(record));
}

std::string camera_time(const SeiInfo& record) {
  return time_of_day(local_start_seconds(record));
}

}  // namespace marquill
