#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace marquill {

struct EncodeSetup {
  std::filesystem::path ffmpeg;
  const LogTarget& log;
};

// One video's encode: the source, the caption filter and where the finished copy goes.
struct EncodeJob {
  std::filesystem::path source;
  std::string filter;
  std::filesystem::path output;
  // The source's audio cannot go into MP4 as it is, so it is encoded to AAC instead of copied.
  bool audio_to_aac = false;
  // When the recording began, seconds since 1970 in UTC, for the copy's creation time.
  std::optional<std::int64_t> filmed_at;
};

// Whether FFmpeg writes audio of this codec (FFmpeg's name for it) into MP4 as it is, in every
// FFmpeg build the program meets.
bool mp4_takes_audio(std::string_view codec);

enum class EncodeResult { created, failed };

// FFmpeg's arguments for re-encoding the source with the filter into target, keeping the
// source's metadata.
std::vector<std::string> encode_arguments(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                                          const std::filesystem::path& target);

// Runs FFmpeg and gives the copy its final name only once FFmpeg has succeeded, so that a failed
// or interrupted encode never leaves a file that a later run would skip as done. Every failure
// is logged.
EncodeResult encode_copy(const EncodeSetup& setup, const EncodeJob& job);

}  // namespace marquill
