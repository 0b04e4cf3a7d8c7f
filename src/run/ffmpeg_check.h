#pragma once

#include <filesystem>
#include <string>

namespace marquill {

// Whether FFmpeg at that path runs, and its first line of "-version" (or why it does not run).
struct FfmpegCheck {
  bool runs = false;
  std::string detail;
};

FfmpegCheck check_ffmpeg(const std::filesystem::path& ffmpeg);

}  // namespace marquill
