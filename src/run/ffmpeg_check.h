#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

namespace marquill {

// Whether FFmpeg at that path runs, and its first line of "-version" (or why it does not run).
struct FfmpegCheck {
  bool runs = false;
  std::string detail;
};

// A check under way. Whether FFmpeg could be started at all is known at once; its answer takes
// as long as any FFmpeg start (a tenth of a second or more, most of it loading its libraries),
// so it is read later, and other work can go on meanwhile.
struct StartedFfmpegCheck {
  std::optional<ChildProcess> child;  // nothing when FFmpeg could not be started
  std::string start_error;
};

// Starts "ffmpeg -version" without waiting for it.
StartedFfmpegCheck start_ffmpeg_check(const std::filesystem::path& ffmpeg);

// The answer of a started check, waiting for it at most 15 seconds more.
FfmpegCheck ffmpeg_check_answer(StartedFfmpegCheck& check);

FfmpegCheck check_ffmpeg(const std::filesystem::path& ffmpeg);

}  // namespace marquill
