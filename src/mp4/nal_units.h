#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// What the video's codec makes of a NAL unit's header, and which sample descriptions carry
// which codec.
namespace marquill {

enum class VideoCodec { h264, hevc };

// The codec of a sample description's format; nothing for one that is neither H.264 nor HEVC.
inline std::optional<VideoCodec> codec_of_entry(std::string_view format) {
  if (format == "avc1" || format == "avc3") return VideoCodec::h264;
  if (format == "hvc1" || format == "hev1") return VideoCodec::hevc;
  return std::nullopt;
}

// The bytes of a NAL unit's header: one in H.264, two in HEVC.
inline std::size_t nal_header_bytes(VideoCodec codec) {
  return codec == VideoCodec::h264 ? 1 : 2;
}

// Whether the NAL unit whose header starts these bytes is an SEI unit: type 6 in H.264, prefix
// (39) or suffix (40) SEI in HEVC, whose header has its forbidden bit clear and a second byte.
inline bool is_sei_unit(VideoCodec codec, std::span<const std::uint8_t> header) {
  if (codec == VideoCodec::h264) return !header.empty() && (header[0] & 0x9F) == 0x06;
  if (header.size() < 2 || (header[0] & 0x80) != 0) return false;
  const unsigned type = (header[0] >> 1) & 0x3F;
  return type == 39 || type == 40;
}

}  // namespace marquill
