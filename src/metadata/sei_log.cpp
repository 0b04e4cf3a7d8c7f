/*
 * Turns a finished SEI scan into debug lines, and a record into one line of text. log_sei_detail
 * writes where the first unit was found, then passes each noted message to log_message, whose
 * early returns end that message's lines where its reading ended. Dates and times come from
 * camera_date and camera_time, which apply the record's offset to its UTC start.
 */
#include "metadata/sei_log.h"

#include <string_view>

namespace marquill {
namespace {

using Bytes = std::span<const std::uint8_t>;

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

std::string_view codec_name(VideoCodec codec) {
  return codec == VideoCodec::h264 ? "H.264" : "HEVC";
}

void log_message(const LogTarget& debug, const SeiMessageSeen& seen) {
  using Verdict = SeiMessageSeen::Verdict;
  // An undecided message was noted without preview or record, so it leaves before those are used.
  if (seen.verdict == Verdict::undecided) {
    log(debug,
        "  Parse error: the bytes end before the message shows whether its writer escaped it; "
        "the next window holds it whole");
    return;
  }
  const std::string number = std::to_string(seen.unit_number);
  // A camera message in a later unit still arrives here; its lines then start at the pattern
  // match.
  if (seen.unit_number <= kDetailedSeiUnits) {
    log(debug, "  SEI #" + number + ": size=" + std::to_string(seen.size) +
                   ", first 32 bytes: " + hex(seen.preview));
  }
  if (seen.verdict == Verdict::not_camera) return;
  log(debug, "  Found pattern match in SEI #" + number);
  // Both verdicts left need a payload of at least 49 bytes, so the preview holds its full 32 and
  // bytes 24 to 27 exist.
  log(debug, "  Timestamp bytes: " + hex(Bytes(seen.preview).subspan(kRecordTimeAt, 4)));
  // Happens for payloads of 49 to 60 bytes: the offset is byte 60, so decoding needs 61.
  if (!seen.record) {
    log(debug, "  Parse error: payload of " + std::to_string(seen.payload_bytes) +
                   " bytes ends before its UTC offset byte");
    return;
  }
  const SeiInfo& record = *seen.record;
  const std::string offset = std::to_string(record.gmt_offset);
  log(debug, "  GMT offset: " + offset);
  log(debug, "  Camera name: '" + record.camera_name + "'");
  log(debug, "  Timestamp value: " + std::to_string(record.start_utc));
  log(debug, "  SUCCESS: '" + record.camera_name + "', " + camera_date(record) + ", " +
                 camera_time(record) + ", GMT offset " + offset);
}

}  // namespace

std::string describe(const SeiInfo& info) {
  return "camera_name='" + info.camera_name + "', date='" + camera_date(info) + "', time='" +
         camera_time(info) + "', gmt_offset=" + std::to_string(info.gmt_offset);
}

void log_sei_detail(const LogTarget& debug, const SeiScan& scan) {
  if (scan.first_unit_at) {
    log(debug, "  Found " + std::string(codec_name(scan.first_unit_codec)) + " SEI at position " +
                   std::to_string(*scan.first_unit_at));
  }
  for (const SeiMessageSeen& seen : scan.messages) log_message(debug, seen);
  // A scan stops at the first record, so the count is a total only when none was found.
  if (!scan.record) log(debug, "  Total SEI NAL units found: " + std::to_string(scan.units_seen));
}

}  // namespace marquill
