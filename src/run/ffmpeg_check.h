#pragma once

#include <filesystem>
#include <string>

#include "platform/expected.h"

namespace marquill {

// The first line of what FFmpeg at that path says to "-version", or why it does not run.
Expected<std::string> check_ffmpeg(const std::filesystem::path& ffmpeg);

}  // namespace marquill
