#include "metadata/sei_parser.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/utf8_text.h"

namespace marquill {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 20> kRecordSignature{
    0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF,  // identifier
    0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xAA, 0xAB, 0xB2,  // identifier, then tag
};
constexpr std::size_t kShortestRecord = 49;
constexpr std::size_t kTimeAt = 24;
constexpr std::size_t kNameAt = 28;
constexpr std::size_t kOffsetAt = 60;
constexpr std::size_t kHexPreviewBytes = 32;
constexpr std::size_t kDetailedSeiCount = 3;

// What follows the three-byte start code 00 00 01 in each kind of marker: the NAL header, then
// the payload type of user data.
constexpr std::array<std::uint8_t, 2> kH264Header{0x06, 0x05};
constexpr std::array<std::uint8_t, 3> kHevcHeader{0x4E, 0x01, 0x05};
constexpr std::size_t kStartCodeBytes = 3;

struct Marker {
  std::size_t start;       // its first byte, the leading zero of a four-byte start code if any
  std::size_t start_code;  // the 00 00 01 within it
  std::size_t size_field;
  std::string_view kind;
};

template <std::size_t N>
bool has_at(Bytes data, std::size_t pos, const std::array<std::uint8_t, N>& bytes) {
  return data.size() - pos >= N && std::memcmp(data.data() + pos, bytes.data(), N) == 0;
}

Marker marker_at(Bytes data, std::size_t start_code, std::size_t header_bytes,
                 std::string_view kind) {
  const std::size_t start =
      start_code > 0 && data[start_code - 1] == 0 ? start_code - 1 : start_code;
  return {start, start_code, start_code + kStartCodeBytes + header_bytes, kind};
}

// The first marker whose 00 00 01 begins at or after from. A four-byte start code holds a
// three-byte one, so each marker is found once, by its three-byte code. Slice data holds a 01
// byte about every 256 bytes, so memchr passes over it at close to memory speed.
std::optional<Marker> next_marker(Bytes data, std::size_t from) {
  for (std::size_t one = from + 2; one < data.size(); ++one) {
    const void* hit = std::memchr(data.data() + one, 0x01, data.size() - one);
    if (hit == nullptr) return std::nullopt;
    one = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
    if (data[one - 1] != 0 || data[one - 2] != 0) continue;
    if (has_at(data, one + 1, kH264Header)) {
      return marker_at(data, one - 2, kH264Header.size(), "H.264");
    }
    if (has_at(data, one + 1, kHevcHeader)) {
      return marker_at(data, one - 2, kHevcHeader.size(), "HEVC");
    }
  }
  return std::nullopt;
}

// Reads a NAL unit's bytes as its writer meant them: the 03 that follows any two zero bytes is
// an emulation-prevention byte and is skipped. The unit ends where the next start code begins
// (00 00 00 or 00 00 01, which it can never hold itself), or with the buffer.
class RbspReader {
 public:
  // pos must follow a byte that is not zero, as every byte after a marker's start code does.
  RbspReader(Bytes data, std::size_t pos) : data_(data), pos_(pos) {}

  std::optional<std::uint8_t> next() {
    if (zeros_ == 2 && pos_ < data_.size() && data_[pos_] == 0x03) {
      ++pos_;
      zeros_ = 0;
    }
    if (pos_ >= data_.size() || starts_next_unit()) return std::nullopt;
    const std::uint8_t byte = data_[pos_++];
    zeros_ = byte == 0 ? zeros_ + 1 : 0;
    return byte;
  }

  // At most this many bytes are left to read.
  std::size_t bytes_left() const { return data_.size() - pos_; }

 private:
  bool starts_next_unit() const {
    return data_.size() - pos_ >= 3 && data_[pos_] == 0 && data_[pos_ + 1] == 0 &&
           data_[pos_ + 2] <= 0x01;
  }

  Bytes data_;
  std::size_t pos_;
  int zeros_ = 0;
};

// Nothing when the NAL unit or the buffer ends inside the size field.
std::optional<std::size_t> read_payload_size(RbspReader& reader) {
  std::size_t value = 0;
  for (;;) {
    const std::optional<std::uint8_t> byte = reader.next();
    if (!byte) return std::nullopt;
    value += *byte;
    if (*byte != 0xFF) return value;
  }
}

// Fills the buffer with the payload's next bytes; fewer when the NAL unit or the buffer ends.
std::size_t read_into(RbspReader& reader, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  for (; filled < buffer.size(); ++filled) {
    const std::optional<std::uint8_t> byte = reader.next();
    if (!byte) break;
    buffer[filled] = *byte;
  }
  return filled;
}

// The payload's first bytes, enough for the preview and the signature. Most user-data messages
// are not the camera's, and their rest is never read.
struct PayloadStart {
  std::array<std::uint8_t, kHexPreviewBytes> bytes{};
  std::size_t size = 0;
  Bytes view() const { return Bytes(bytes.data(), size); }
};

// The whole payload of size bytes, fewer when the NAL unit or the buffer ends first.
std::vector<std::uint8_t> read_rest(RbspReader& reader, const PayloadStart& start,
                                    std::size_t size) {
  std::vector<std::uint8_t> payload(start.bytes.begin(), start.bytes.begin() + start.size);
  payload.resize(std::max(start.size, std::min(size, start.size + reader.bytes_left())));
  payload.resize(start.size + read_into(reader, std::span(payload).subspan(start.size)));
  return payload;
}

bool has_record_signature(Bytes start) {
  return start.size() >= kRecordSignature.size() &&
         std::memcmp(start.data(), kRecordSignature.data(), kRecordSignature.size()) == 0;
}

bool is_camera_record(Bytes payload) {
  return payload.size() >= kShortestRecord && has_record_signature(payload);
}

std::string hex(Bytes bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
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

std::string zero_padded(long long value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

struct CivilTime {
  std::string date;
  std::string time;
};

// Calendar arithmetic rather than gmtime, so every platform agrees on any 64-bit second.
CivilTime civil_time(std::int64_t seconds_since_epoch) {
  using namespace std::chrono;
  const sys_seconds moment{seconds{seconds_since_epoch}};
  const sys_days day = floor<days>(moment);
  const year_month_day ymd{day};
  const hh_mm_ss clock{moment - day};
  return {zero_padded(static_cast<unsigned>(ymd.month()), 2) + "-" +
              zero_padded(static_cast<unsigned>(ymd.day()), 2) + "-" +
              zero_padded(static_cast<int>(ymd.year()), 4),
          zero_padded(clock.hours().count(), 2) + ":" + zero_padded(clock.minutes().count(), 2) +
              ":" + zero_padded(clock.seconds().count(), 2)};
}

std::optional<SeiInfo> decode_record(Bytes payload, const LogTarget* debug) {
  const Bytes time_bytes = payload.subspan(kTimeAt, 4);
  if (debug) log(*debug, "  Timestamp bytes: " + hex(time_bytes));
  if (payload.size() <= kOffsetAt) {
    if (debug) {
      log(*debug, "  Parse error: payload of " + std::to_string(payload.size()) +
                      " bytes ends before its UTC offset byte");
    }
    return std::nullopt;
  }
  const int offset = static_cast<std::int8_t>(payload[kOffsetAt]);
  if (debug) log(*debug, "  GMT offset: " + std::to_string(offset));
  std::string name = clean_name(name_bytes(payload));
  if (debug) log(*debug, "  Camera name: '" + name + "'");
  const std::uint32_t time = read_u32_le(time_bytes);
  if (debug) log(*debug, "  Timestamp value: " + std::to_string(time));
  CivilTime local = civil_time(std::int64_t{time} + std::int64_t{offset} * 3600);
  if (debug) {
    log(*debug, "  SUCCESS: '" + name + "', " + local.date + ", " + local.time + ", GMT offset " +
                    std::to_string(offset));
  }
  return SeiInfo{std::move(name), std::move(local.date), std::move(local.time), offset};
}

void log_sei_summary(const LogTarget& debug, std::size_t count, std::size_t size, Bytes payload) {
  log(debug,
      "  SEI #" + std::to_string(count) + ": size=" + std::to_string(size) +
          ", first 32 bytes: " + hex(payload.first(std::min(payload.size(), kHexPreviewBytes))));
}

}  // namespace

std::optional<SeiInfo> find_sei(std::span<const std::uint8_t> data, const LogTarget* debug) {
  std::size_t count = 0;
  // Each search resumes just inside the marker before it rather than after its payload, whose
  // claimed size may cover later markers.
  for (std::optional<Marker> marker = next_marker(data, 0); marker;
       marker = next_marker(data, marker->start_code + 1)) {
    if (debug && count == 0) {
      log(*debug, "  Found " + std::string(marker->kind) + " SEI at position " +
                      std::to_string(marker->start));
    }
    ++count;
    RbspReader reader(data, marker->size_field);
    const std::optional<std::size_t> size = read_payload_size(reader);
    if (!size) continue;
    PayloadStart start;
    start.size =
        read_into(reader, std::span(start.bytes).first(std::min(*size, start.bytes.size())));
    if (debug && count <= kDetailedSeiCount) log_sei_summary(*debug, count, *size, start.view());
    if (!has_record_signature(start.view())) continue;
    const std::vector<std::uint8_t> payload = read_rest(reader, start, *size);
    if (!is_camera_record(payload)) continue;
    if (debug) log(*debug, "  Found pattern match in SEI #" + std::to_string(count));
    if (std::optional<SeiInfo> info = decode_record(payload, debug)) return info;
  }
  if (debug) log(*debug, "  Total SEI NAL units found: " + std::to_string(count));
  return std::nullopt;
}

std::optional<SeiInfo> find_sei_in_nal_unit(std::span<const std::uint8_t> nal_unit,
                                            VideoCodec codec) {
  if (nal_unit.empty()) return std::nullopt;
  const bool sei = codec == VideoCodec::h264 ? (nal_unit[0] & 0x1F) == 6
                                             : ((nal_unit[0] >> 1) & 0x3F) == 39;
  if (!sei) return std::nullopt;
  std::vector<std::uint8_t> with_start_code{0, 0, 0, 1};
  with_start_code.insert(with_start_code.end(), nal_unit.begin(), nal_unit.end());
  return find_sei(with_start_code);
}

}  // namespace marquill
