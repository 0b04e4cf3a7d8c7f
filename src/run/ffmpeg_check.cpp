#include "run/ffmpeg_check.h"

#include <chrono>
#include <utility>

#include "core/utf8_text.h"
#include "platform/paths.h"

namespace marquill {

StartedFfmpegCheck start_ffmpeg_check(const std::filesystem::path& ffmpeg) {
  ChildStart started = ChildProcess::start({path_to_utf8(ffmpeg), "-version"},
                                           {ChildStream::pipe, ChildStream::discard});
  return {std::move(started.child), std::move(started.error)};
}

// The limit counts from the wait, not from the start: a check that ran beside a long encode has
// had all that time, and one that has already ended is read at once.
FfmpegCheck ffmpeg_check_answer(StartedFfmpegCheck& check) {
  if (!check.child) return {false, check.start_error};
  std::string out;
  const PipeSink collect = [&](std::span<const std::uint8_t> bytes) {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  ChildProcess& child = *check.child;
  const DrainEnd end = child.drain(collect, {}, std::chrono::seconds(15));
  if (end != DrainEnd::ended) child.kill_and_drain(collect, {});
  const int status = child.wait();
  check.child.reset();
  if (end == DrainEnd::timed_out) return {false, "it did not answer within 15 seconds"};
  if (status != 0) return {false, "it exited with status " + std::to_string(status)};
  return {true, shown_safely(out.substr(0, out.find('\n')))};
}

FfmpegCheck check_ffmpeg(const std::filesystem::path& ffmpeg) {
  StartedFfmpegCheck check = start_ffmpeg_check(ffmpeg);
  return ffmpeg_check_answer(check);
}

}  // namespace marquill
