#pragma once

#include <filesystem>
#include <string>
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
};

enum class EncodeResult { created, failed };

// FFmpeg's arguments for re-encoding the source with the filter into target, audio copied.
std::vector<std::string> encode_arguments(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                                          const std::filesystem::path& target);

// Runs FFmpeg and gives the copy its final name only once FFmpeg has succeeded, so that a failed
// or interrupted encode never leaves a file that a later run would skip as done. Every failure
// is logged.
EncodeResult encode_copy(const EncodeSetup& setup, const EncodeJob& job);

}  // namespace marquill
