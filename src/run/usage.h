#pragma once

#include <filesystem>
#include <string>

#include "platform/expected.h"

namespace marquill {

// What "--help" prints: usage, the selection, where the log is and the exit statuses.
std::string help_text(const std::filesystem::path& log_file);

// What "--version" prints: the program's version and the FFmpeg it would use.
std::string version_text(const std::filesystem::path& ffmpeg,
                         const Expected<std::string>& ffmpeg_version);

}  // namespace marquill
