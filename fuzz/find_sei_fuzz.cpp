#include <utf8proc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camera_clip.h"
#include "core/log.h"
#include "metadata/sei_log.h"
#include "metadata/sei_parser.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Debug lines are kept in memory, each as "[] {message}\n" since the timestamp is empty. The
// file is /dev/null, the cheapest sink log() offers: a path that cannot be opened costs a second
// open for the fallback and an error message for every line.
std::vector<std::string> debug_lines;

marquill::LogTarget capturing_target() {
  marquill::LogTarget target;
  target.log_file = "/dev/null";
  target.fallback_file = "/dev/null";
  target.write_console = [](std::string_view line) { debug_lines.emplace_back(line); };
  target.console_can_represent = [](std::string_view) { return true; };
  target.timestamp = [] { return std::string(); };
  return target;
}

bool is_valid_utf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t ch = 0;
    const auto length =
        utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(text.size() - pos), &ch);
    if (length <= 0 || ch == 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

bool has_shape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

bool is_well_formed(const marquill::SeiInfo& info) {
  return is_valid_utf8(info.camera_name) && has_shape(marquill::camera_date(info), "99-99-9999") &&
         has_shape(marquill::camera_time(info), "99:99:99") && info.gmt_offset >= -128 &&
         info.gmt_offset <= 127;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

constexpr std::uint8_t kSignature[] = {0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF,
                                       0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xAA, 0xAB, 0xB2};

std::uint32_t read_u32_le(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Any bytes at all, as a stream and as one NAL unit of either codec.
void check_scan(std::span<const std::uint8_t> bytes, const marquill::LogTarget& debug) {
  using marquill::SeiDetail;
  const auto quiet = marquill::find_sei(bytes);
  const marquill::SeiScan traced = marquill::scan_sei(bytes, SeiDetail::kept);
  if (quiet != traced.record) std::abort();
  if (quiet && !is_well_formed(*quiet)) std::abort();
  marquill::log_sei_detail(debug, traced);
  for (const auto codec : {marquill::VideoCodec::h264, marquill::VideoCodec::hevc}) {
    const auto unit = marquill::scan_sei_in_nal_unit(bytes, codec).record;
    const marquill::SeiScan unit_traced =
        marquill::scan_sei_in_nal_unit(bytes, codec, SeiDetail::kept);
    if (unit != unit_traced.record) std::abort();
    if (unit && !is_well_formed(*unit)) std::abort();
    marquill::log_sei_detail(debug, unit_traced);
  }
}

bool holds_record(std::span<const std::uint8_t> payload) {
  return payload.size() > 60 &&
         std::equal(std::begin(kSignature), std::end(kSignature), payload.begin());
}

// The record the payload holds, when it holds one, must be read back with exactly its fields.
void check_record(const std::optional<marquill::SeiInfo>& info,
                  std::span<const std::uint8_t> payload) {
  if (info.has_value() != holds_record(payload)) std::abort();
  if (info && (info->gmt_offset != static_cast<std::int8_t>(payload[60]) ||
               info->start_utc != read_u32_le(payload.subspan(24)))) {
    std::abort();
  }
}

// The same bytes as the payload of the one SEI NAL unit of a stream, written by a writer that
// escapes or by one that does not, alone or followed by the next unit: the scan and the reader of
// single units must read back exactly those bytes. The first byte picks the codec, the writer,
// the length of the start code and whether a unit follows.
void check_payload_round_trip(std::span<const std::uint8_t> bytes,
                              const marquill::LogTarget& debug) {
  if (bytes.empty()) return;
  const bool hevc = (bytes[0] & 1) != 0;
  const bool four_byte_start_code = (bytes[0] & 2) != 0;
  const bool raw = (bytes[0] & 4) != 0;
  const bool next_unit = (bytes[0] & 8) != 0;
  const auto payload = bytes.subspan(1);
  Bytes unit = hevc ? Bytes{0x4E, 0x01, 0x05} : Bytes{0x06, 0x05};
  Bytes rbsp = marquill::clip::sei_size_field(payload.size());
  rbsp.insert(rbsp.end(), payload.begin(), payload.end());
  rbsp.push_back(0x80);
  const Bytes written = raw ? rbsp : marquill::clip::add_emulation_prevention(rbsp);
  unit.insert(unit.end(), written.begin(), written.end());
  Bytes stream = four_byte_start_code ? Bytes{0x00, 0x00, 0x00, 0x01} : Bytes{0x00, 0x00, 0x01};
  stream.insert(stream.end(), unit.begin(), unit.end());
  if (next_unit) stream.insert(stream.end(), {0x00, 0x00, 0x01, 0x41, 0x9A});

  check_record(marquill::scan_sei_in_nal_unit(
                   unit, hevc ? marquill::VideoCodec::hevc : marquill::VideoCodec::h264)
                   .record,
               payload);
  // In a start-code stream, a raw payload that opens with 00 0x (x <= 2) after a size byte of 00
  // reads as the next unit's start code: no reader can tell the two apart there. Stored behind a
  // length prefix, as above, the unit has no such doubt.
  const Bytes size_field = marquill::clip::sei_size_field(payload.size());
  if (raw && size_field.back() == 0 && payload.size() >= 2 && payload[0] == 0 && payload[1] <= 2) {
    return;
  }
  debug_lines.clear();
  const marquill::SeiScan scan = marquill::scan_sei(stream, marquill::SeiDetail::kept);
  marquill::log_sei_detail(debug, scan);
  const std::optional<marquill::SeiInfo>& info = scan.record;
  const std::string preview = hex(payload.first(std::min<std::size_t>(payload.size(), 32)));
  if (debug_lines.size() < 2 ||
      debug_lines[1] != "[]   SEI #1: size=" + std::to_string(payload.size()) +
                            ", first 32 bytes: " + preview + "\n") {
    std::abort();
  }
  // A raw payload may hold a whole unit of its own, which the scan also looks into: a record
  // found there is the inner unit's, not the payload's.
  if (!raw || (info && holds_record(payload))) check_record(info, payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const marquill::LogTarget debug = capturing_target();
  const std::span<const std::uint8_t> bytes(data, size);
  check_scan(bytes, debug);
  check_payload_round_trip(bytes, debug);
  debug_lines.clear();
  return 0;
}
