#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mp4/nal_units.h"

// Reading the camera's user-data SEI message.
//
// Two kinds of writer store it. Conforming encoders escape their units: after two zero bytes
// they insert 03 before any byte of 03 or less, and the payload size counts the bytes before
// escaping. Many cameras write the payload exactly as laid out, zero padding and all, with no
// escaping, and the size counts the bytes as they stand. Each message is read in one of two
// readings, by this rule:
//
//  - The payload's span as it stands (size bytes from its first) is looked at. When it holds
//    00 00 00, 00 00 01 or 00 00 02, no escaping writer wrote it: it is read as it stands, and
//    those bytes never end it. When it holds none of 00 00 00..03, both readings are the same.
//  - When it holds 00 00 03 but none of the others, either writer may have written it. Each
//    reading is followed past the payload and on through the rest of the unit (message headers
//    and payload sizes, read the same way) to see whether it arrives at the unit's closing byte:
//    80, followed by a zero byte (the next start code) or by the end of the unit. A reading whose
//    payload runs into the next unit's start code, or that meets a start code where a message
//    header should begin, does not arrive. Then:
//      1. the unescaped reading is taken when it arrives;
//      2. else the reading as it stands is taken when it arrives;
//      3. else, when the bytes end before either reading could be followed to its end (a window
//         of the stream cut the unit), the message is passed over: the next window holds it
//         whole, and no record is guessed from half of it;
//      4. else the unescaped reading is taken.
//  - A unit's writer does not change within the unit: once one message settles the reading,
//    the rest of the unit is read the same way.
//
// Every message of an SEI unit is walked, from the first to the closing 80 byte; the first camera
// record in stream order wins.
namespace marquill {

// The camera's metadata record: its name, and the recording's start as seconds with the hours
// the camera's clock is off UTC. Everything shown of its date and clock is worked out from those.
struct SeiInfo {
  std::string camera_name;
  int gmt_offset = 0;          // hours
  std::int64_t start_utc = 0;  // seconds since 1970-01-01 00:00 UTC

  bool operator==(const SeiInfo&) const = default;
};

// The recording's start on the camera's own clock, as seconds since 1970 read as if that clock
// were UTC.
inline std::int64_t local_start_seconds(const SeiInfo& record) {
  return record.start_utc + std::int64_t{record.gmt_offset} * 3600;
}

// The start's date ("MM-DD-YYYY") and time of day ("HH:MM:SS") on the camera's clock, as the
// caption and the log show them.
std::string camera_date(const SeiInfo& record);
std::string camera_time(const SeiInfo& record);

// The record's time field lies this many bytes into the payload.
inline constexpr std::size_t kRecordTimeAt = 24;

// The same record for a frame filmed that many seconds after the recording's start.
SeiInfo filmed_later(const SeiInfo& record, std::int64_t seconds);

// How a message's payload was read: with the escaping taken out, or as it stands.
enum class PayloadReading { escaped, as_stored };

// A scan with detail keeps the messages of the first SEI units that are not the camera's.
inline constexpr std::size_t kDetailedSeiUnits = 3;

// One user-data message that a scan with detail met, in the order it met them.
struct SeiMessageSeen {
  enum class Verdict {
    not_camera,  // another writer's message, or too short to be the camera's
    camera,      // the camera's, decoded into record
    cut_short,   // the camera's signature, but the payload ends before its UTC offset byte
    undecided,   // the bytes end before the message shows whether its writer escaped it
  };
  std::size_t unit_number = 1;  // which SEI unit of the scan, from 1
  Verdict verdict = Verdict::not_camera;
  std::size_t size = 0;                 // as its size field claims
  std::size_t payload_bytes = 0;        // as read, with cut_short
  std::vector<std::uint8_t> preview{};  // its first 32 bytes as read
  std::optional<SeiInfo> record{};      // with camera
};

// What a scan found. The SEI units are counted whether or not they hold the camera's message.
struct SeiScan {
  std::size_t units_seen = 0;
  std::optional<std::size_t> first_unit_at{};  // where the first SEI unit's start code begins
  VideoCodec first_unit_codec = VideoCodec::h264;
  std::optional<SeiInfo> record{};                     // the first camera record in stream order
  PayloadReading reading = PayloadReading::as_stored;  // how record's payload was read
  std::vector<SeiMessageSeen> messages{};              // with detail only
};

enum class SeiDetail { none, kept };

// Scans an H.264 or HEVC stream in start-code form for the first camera metadata record in any
// of its SEI units. With detail kept, the user-data messages met on the way are noted too.
SeiScan scan_sei(std::span<const std::uint8_t> data, SeiDetail detail = SeiDetail::none);

inline std::optional<SeiInfo> find_sei(std::span<const std::uint8_t> data) {
  return scan_sei(data).record;
}

// One NAL unit as stored behind its length prefix in an MP4 sample (no start code), from its
// NAL header on. Walks every message of an SEI unit (H.264 type 6; HEVC prefix 39 and suffix 40)
// in both readings and gives the first camera record; nothing for other units.
SeiScan scan_sei_in_nal_unit(std::span<const std::uint8_t> nal_unit, VideoCodec codec,
                             SeiDetail detail = SeiDetail::none);

}  // namespace marquill
