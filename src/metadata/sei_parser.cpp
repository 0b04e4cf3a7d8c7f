#include "metadata/sei_parser.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marquill {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 6> kH264Marker{0x00, 0x00, 0x00, 0x01, 0x06, 0x05};
constexpr std::array<std::uint8_t, 7> kHevcMarker{0x00, 0x00, 0x00, 0x01, 0x4E, 0x01, 0x05};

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

// Both markers open with the start code 00 00 00 01. The scan tests three of its bytes at 64
// positions at once, so it passes over slice data at close to memory speed however often the
// encoder writes 00 or 01 bytes; the marker check that follows reads every byte. The GNU vector
// type compiles to SSE2 or NEON.
using ByteVector = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kStartCodeLastAt = 3;
constexpr std::size_t kBlockBytes = 64;  // a bit of a std::uint64_t for each position
constexpr std::size_t kBlockSpan = kBlockBytes + kStartCodeLastAt;

// Bit i set where byte i of the vector has its top bit set.
std::uint64_t top_bits(ByteVector bytes) {
#if defined(__SSE2__)
  __m128i raw;
  std::memcpy(&raw, &bytes, sizeof raw);
  return static_cast<std::uint16_t>(_mm_movemask_epi8(raw));
#else
  static_assert(std::endian::native == std::endian::little, "byte i is the i-th lowest byte");
  std::array<std::uint64_t, 2> halves;
  std::memcpy(halves.data(), &bytes, sizeof bytes);
  // Each byte keeps a different bit; multiplying gathers the eight bits in the top byte.
  constexpr std::uint64_t kBitPerByte = 0x8040201008040201;
  constexpr std::uint64_t kSumOfBytes = 0x0101010101010101;
  return (halves[0] & kBitPerByte) * kSumOfBytes >> 56 |
         ((halves[1] & kBitPerByte) * kSumOfBytes >> 56) << 8;
#endif
}

// Bit i set where a start code may begin at block + i: 00 00 there and 01 three bytes on.
std::uint64_t start_code_bits(const std::uint8_t* block) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kBlockBytes; i += sizeof(ByteVector)) {
    ByteVector first;
    ByteVector second;
    ByteVector last;
    std::memcpy(&first, block + i, sizeof first);
    std::memcpy(&second, block + i + 1, sizeof second);
    std::memcpy(&last, block + i + kStartCodeLastAt, sizeof last);
    bits |= top_bits(ByteVector(((first | second) == 0x00) & (last == 0x01))) << i;
  }
  return bits;
}

struct BlockHit {
  std::size_t block;
  std::uint64_t bits;  // zero when no whole block is left
};

// The pass over slice data: the first whole block from block on that may hold a start code.
BlockHit first_block_with_start_code(Bytes data, std::size_t block) {
  for (; block + kBlockSpan <= data.size(); block += kBlockBytes) {
    const std::uint64_t bits = start_code_bits(data.data() + block);
    if (bits != 0) return {block, bits};
  }
  return {block, 0};
}

// Walks the markers of both kinds in stream order, each once. A block's start codes are taken
// from its bits lowest first, so a window crowded with markers is still read once. The cursor
// holds plain members rather than handing out optionals, which GCC copies through memory on
// every marker.
class MarkerCursor {
 public:
  explicit MarkerCursor(Bytes data) : data_(data) {}

  // Moves to the next marker; false when none is left.
  bool advance() {
    for (;;) {
      while (pending_ == 0) {
        if (!load_next_block()) return false;
      }
      start_ = block_ + static_cast<unsigned>(std::countr_zero(pending_));
      pending_ &= pending_ - 1;
      if (matches(kH264Marker)) return found(kH264Marker.size());
      if (matches(kHevcMarker)) return found(kHevcMarker.size());
    }
  }

  std::size_t start() const { return start_; }
  std::size_t size_field() const { return start_ + length_; }
  std::string_view kind() const { return length_ == kH264Marker.size() ? "H.264" : "HEVC"; }

 private:
  // False when the buffer holds no further block.
  bool load_next_block() {
    const BlockHit hit = first_block_with_start_code(data_, next_block_);
    block_ = hit.block;
    pending_ = hit.bits;
    if (pending_ == 0) {
      if (block_ + kStartCodeLastAt >= data_.size()) return false;
      pending_ = start_code_bits(zero_padded_tail().data());
    }
    next_block_ = block_ + kBlockBytes;
    return true;
  }

  // Zeros past the end add no start code, since a start code ends in 01.
  std::array<std::uint8_t, kBlockSpan> zero_padded_tail() const {
    std::array<std::uint8_t, kBlockSpan> tail{};
    std::copy(data_.begin() + static_cast<std::ptrdiff_t>(block_), data_.end(), tail.begin());
    return tail;
  }

  // The size is a constant, so the compiler compares in a few loads rather than a call.
  template <std::size_t N>
  bool matches(const std::array<std::uint8_t, N>& marker) const {
    return data_.size() - start_ >= N && std::memcmp(data_.data() + start_, marker.data(), N) == 0;
  }

  bool found(std::size_t length) {
    length_ = length;
    return true;
  }

  Bytes data_;
  std::size_t next_block_ = 0;
  std::size_t block_ = 0;
  std::uint64_t pending_ = 0;
  std::size_t start_ = 0;
  std::size_t length_ = 0;
};

struct PayloadSize {
  std::size_t value;
  std::size_t payload_start;
};

// Nothing when the buffer ends inside the size field.
std::optional<PayloadSize> read_payload_size(Bytes data, std::size_t pos) {
  std::size_t value = 0;
  while (pos < data.size() && data[pos] == 0xFF) {
    value += 255;
    ++pos;
  }
  if (pos == data.size()) return std::nullopt;
  return PayloadSize{value + data[pos], pos + 1};
}

Bytes payload_at(Bytes data, const PayloadSize& size) {
  return Bytes(data.data() + size.payload_start,
               std::min(size.value, data.size() - size.payload_start));
}

bool is_camera_record(Bytes payload) {
  return payload.size() >= kShortestRecord &&
         std::memcmp(payload.data(), kRecordSignature.data(), kRecordSignature.size()) == 0;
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

// Invalid sequences are dropped. Skipping one byte per error drops the same bytes as skipping
// each maximal invalid prefix, since the rest of such a prefix is continuation bytes, which
// never start a valid sequence.
std::vector<utf8proc_int32_t> decode_utf8_lossy(Bytes bytes) {
  std::vector<utf8proc_int32_t> chars;
  for (std::size_t pos = 0; pos < bytes.size();) {
    utf8proc_int32_t ch = 0;
    const auto length = utf8proc_iterate(bytes.data() + pos,
                                         static_cast<utf8proc_ssize_t>(bytes.size() - pos), &ch);
    if (length > 0) {
      chars.push_back(ch);
      pos += static_cast<std::size_t>(length);
    } else {
      ++pos;
    }
  }
  return chars;
}

// The same white space Python's str.strip removes, which the camera's own tools use.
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
  const std::vector<utf8proc_int32_t> chars = decode_utf8_lossy(raw);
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

// The rare paths below stay out of line: inlined, they would crowd the scan loop in find_sei
// out of its registers.
[[gnu::cold, gnu::noinline]] std::optional<SeiInfo> decode_record(Bytes payload,
                                                                  const LogTarget* debug) {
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

[[gnu::cold, gnu::noinline]] void log_first_marker(const LogTarget& debug, std::string_view kind,
                                                   std::size_t start) {
  log(debug, "  Found " + std::string(kind) + " SEI at position " + std::to_string(start));
}

[[gnu::cold, gnu::noinline]] void log_sei_summary(const LogTarget& debug, std::size_t count,
                                                  std::size_t size, Bytes payload) {
  log(debug,
      "  SEI #" + std::to_string(count) + ": size=" + std::to_string(size) +
          ", first 32 bytes: " + hex(payload.first(std::min(payload.size(), kHexPreviewBytes))));
}

[[gnu::cold, gnu::noinline]] void log_with_count(const LogTarget& debug, std::string_view text,
                                                 std::size_t count) {
  log(debug, std::string(text) + std::to_string(count));
}

}  // namespace

std::optional<SeiInfo> find_sei(std::span<const std::uint8_t> data, const LogTarget* debug) {
  MarkerCursor marker(data);
  std::size_t count = 0;
  while (marker.advance()) {
    if (debug && count == 0) log_first_marker(*debug, marker.kind(), marker.start());
    ++count;
    const std::optional<PayloadSize> size = read_payload_size(data, marker.size_field());
    if (!size) break;
    const Bytes payload = payload_at(data, *size);
    if (debug && count <= kDetailedSeiCount) log_sei_summary(*debug, count, size->value, payload);
    if (!is_camera_record(payload)) continue;
    if (debug) log_with_count(*debug, "  Found pattern match in SEI #", count);
    if (std::optional<SeiInfo> info = decode_record(payload, debug)) return info;
  }
  if (debug) log_with_count(*debug, "  Total SEI NAL units found: ", count);
  return std::nullopt;
}

}  // namespace marquill
