#include "encode/encode.h"

#include "core/text.h"
#include "core/utf8_text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace marquill {

namespace fs = std::filesystem;

std::vector<std::string> encode_arguments(const fs::path& ffmpeg, const EncodeJob& job,
                                          const fs::path& target) {
  return {path_to_utf8(ffmpeg),
          "-i",
          path_to_utf8(job.source),
          "-vf",
          job.filter,
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-crf",
          "23",
          "-c:a",
          "copy",
          "-strict",
          "-2",
          "-y",
          "-f",
          "mp4",
          path_to_utf8(target)};
}

EncodeResult encode_copy(const EncodeSetup& setup, const EncodeJob& job) {
  // A name that no run takes for a source or for a finished copy.
  fs::path partial = job.output;
  partial += ".part";
  const std::vector<std::string> args = encode_arguments(setup.ffmpeg, job, partial);
  log(setup.log, "FFmpeg command: " + shown_safely(joined(args, " ")));
  log(setup.log, "Video filter: " + job.filter);

  std::string errors;
  const PipeSink collect = [&](std::span<const std::uint8_t> bytes) {
    errors.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const ChildRun run = run_to_end(args, {ChildStream::discard, ChildStream::pipe}, {}, collect);
  std::error_code error;
  if (!run.started) {
    log(setup.log,
        "ERROR: Could not start FFmpeg (" + shown_path(setup.ffmpeg) + "): " + run.error);
    return EncodeResult::failed;
  }
  if (run.status != 0) {
    fs::remove(partial, error);
    log(setup.log, "FFmpeg error (full output):");
    log(setup.log, drop_invalid_utf8(errors));
    return EncodeResult::failed;
  }
  fs::rename(partial, job.output, error);
  if (error) {
    log(setup.log, "ERROR: Could not rename " + shown_path(partial) + " to " +
                       shown_path(job.output) + ": " + error.message());
    fs::remove(partial, error);
    return EncodeResult::failed;
  }
  return EncodeResult::created;
}

}  // namespace marquill
