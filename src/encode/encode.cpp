#include "encode/encode.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "core/text.h"
#include "core/utf8_text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace marquill {

namespace fs = std::filesystem;

namespace {

// "2023-11-14T22:13:20Z"
std::string iso8601_utc(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds moment{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss clock{moment - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace

bool mp4_takes_audio(std::string_view codec) {
  // What both FFmpeg 4.1 and 5.1 copy into MP4 (with "-strict -2" for Opus and FLAC). PCM of any
  // kind, G.711 A-law and mu-law among it, is refused; so are ALAC and TrueHD by 4.1.
  constexpr std::array<std::string_view, 9> kTaken = {"aac", "ac3", "dts",  "eac3",  "flac",
                                                      "mp2", "mp3", "opus", "vorbis"};
  return std::find(kTaken.begin(), kTaken.end(), codec) != kTaken.end();
}

std::vector<std::string> encode_arguments(const fs::path& ffmpeg, const EncodeJob& job,
                                          const fs::path& target) {
  std::vector<std::string> args = {path_to_utf8(ffmpeg),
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
                                   job.audio_to_aac ? "aac" : "copy",
                                   "-map_metadata",
                                   "0"};
  if (job.filmed_at) {
    args.insert(args.end(), {"-metadata", "creation_time=" + iso8601_utc(*job.filmed_at)});
  }
  args.insert(args.end(), {"-strict", "-2", "-y", "-f", "mp4", path_to_utf8(target)});
  return args;
}

EncodeResult encode_copy(const EncodeSetup& setup, const EncodeJob& job) {
  // A name that no run takes for a source or for a finished copy.
  fs::path partial = job.output;
  partial += ".part";
  const std::vector<std::string> args = encode_arguments(setup.ffmpeg, job, partial);
  log(setup.log, "FFmpeg command: " + joined(args, " "));
  log(setup.log, "Video filter: " + job.filter);

  std::string errors;
  const PipeSink collect = [&](std::span<const std::uint8_t> bytes) {
    errors.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const ChildRun run = run_to_end(args, {ChildStream::discard, ChildStream::pipe}, {}, collect);
  std::error_code error;
  if (!run.started) {
    log(setup.log,
        "ERROR: Could not start FFmpeg (" + path_to_utf8(setup.ffmpeg) + "): " + run.error);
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
    log(setup.log, "ERROR: Could not rename " + path_to_utf8(partial) + " to " +
                       path_to_utf8(job.output) + ": " + error.message());
    fs::remove(partial, error);
    return EncodeResult::failed;
  }
  return EncodeResult::created;
}

}  // namespace marquill
