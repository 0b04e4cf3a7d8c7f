#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace marquill {

// FFmpeg's name for a file given by its name for a child ("/dev/fd/5", a path): the "file:"
// protocol, so that no name is taken for another protocol or an option, whatever it holds.
std::string ffmpeg_file_input(std::string_view name);

// The same for a path, made absolute first.
std::string ffmpeg_path_input(const std::filesystem::path& file);

// The log entry for an FFmpeg that could not be started, with the system's reason.
std::string could_not_start_ffmpeg(const std::filesystem::path& ffmpeg, std::string_view error);

}  // namespace marquill
