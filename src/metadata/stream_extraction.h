#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/log.h"
#include "metadata/sei_parser.h"

namespace marquill {

// The bitstream filter and output format that get a codec's stream out of the MP4 container in
// start-code form.
struct StreamKind {
  std::string_view bitstream_filter;
  std::string_view format;

  bool operator==(const StreamKind&) const = default;
};

inline constexpr StreamKind kH264Stream{"h264_mp4toannexb", "h264"};
inline constexpr StreamKind kHevcStream{"hevc_mp4toannexb", "hevc"};

struct ExtractionSetup {
  std::filesystem::path ffmpeg;
  const LogTarget& log;
  std::chrono::milliseconds probe_time_limit{std::chrono::seconds(15)};
};

// Which codec the video carries, tried by having FFmpeg copy its first frame out as H.264, then
// as HEVC. Falls back to H.264 whatever goes wrong.
StreamKind probe_stream_kind(const ExtractionSetup& setup, const std::filesystem::path& video);

// The first camera metadata record in the video's stream, or nothing.
std::optional<SeiInfo> extract_sei_info(const ExtractionSetup& setup,
                                        const std::filesystem::path& video);

// How a record reads in the log.
std::string describe(const SeiInfo& info);

}  // namespace marquill
