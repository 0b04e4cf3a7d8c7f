#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/log.h"

namespace marquill {

// The camera's metadata record, as the recording device stores it in a user-data SEI message.
struct SeiInfo {
  std::string camera_name;
  std::string date;  // MM-DD-YYYY, camera's local time
  std::string time;  // HH:MM:SS, camera's local time
  int gmt_offset = 0;

  bool operator==(const SeiInfo&) const = default;
};

// Scans an H.264 or HEVC stream in start-code form for the first camera metadata message that
// decodes. Detail lines are logged to debug when it is given.
std::optional<SeiInfo> find_sei(std::span<const std::uint8_t> data,
                                const LogTarget* debug = nullptr);

enum class VideoCodec { h264, hevc };

// One NAL unit as stored behind its length prefix in an MP4 sample (no start code), from its
// NAL header on. Walks every message of an SEI unit (H.264 type 6; HEVC prefix 39 and suffix 40)
// in both readings and returns the first camera record; nothing for other units.
std::optional<SeiInfo> find_sei_in_nal_unit(std::span<const std::uint8_t> nal_unit,
                                            VideoCodec codec);

}  // namespace marquill
