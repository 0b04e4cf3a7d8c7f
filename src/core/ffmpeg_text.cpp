/*
 * Builds the input names handed to FFmpeg and the log entry for a failed start.
 */
#include "core/ffmpeg_text.h"

#include "core/utf8_text.h"
#include "platform/paths.h"

namespace marquill {

std::string ffmpeg_file_input(std::string_view name) {
  return "file:" + std::string(name);
}

std::string ffmpeg_path_input(const std::filesystem::path& file) {
  // With an error code, absolute returns an empty path on failure rather than throwing.
  std::error_code ignored;
  return ffmpeg_file_input(path_to_utf8(std::filesystem::absolute(file, ignored)));
}

std::string could_not_start_ffmpeg(const std::filesystem::path& ffmpeg, std::string_view error) {
  return "ERROR: Could not start FFmpeg (" + shown_path(ffmpeg) + "): " + std::string(error);
}

}  // namespace marquill
