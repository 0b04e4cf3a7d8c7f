/*
 * Runs FFmpeg with "-version" under a time limit and turns the result into either its first output
 * line or the reason it could not be used.
 */
#include "run/ffmpeg_check.h"

#include <chrono>

#include "core/utf8_text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace marquill {

Expected<std::string> check_ffmpeg(const std::filesystem::path& ffmpeg) {
  std::string out;
  const PipeSink collect = [&](std::span<const std::uint8_t> bytes) {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const ChildRun run =
      run_to_end({path_to_utf8(ffmpeg), "-version"}, {ChildStream::pipe, ChildStream::discard},
                 collect, {}, std::chrono::seconds(15));
  if (run.start_error) return run.start_error;
  // Tested before the status, so that a child that hung is reported as such.
  if (run.timed_out) {
    return Error(std::make_error_code(std::errc::timed_out), "it did not answer within 15 seconds");
  }
  if (run.status != 0) {
    return Error(make_error_code(ChildError::failed),
                 "it exited with status " + std::to_string(run.status));
  }
  // Without a newline, find gives npos and substr keeps the whole text.
  return shown_safely(out.substr(0, out.find('\n')));
}

}  // namespace marquill
