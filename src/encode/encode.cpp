#include "encode/encode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <future>
#include <optional>

#include "core/ffmpeg_text.h"
#include "core/iso8601.h"
#include "core/output_naming.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "encode/decode_errors.h"
#include "mp4/file_check.h"
#include "platform/file_facts.h"
#include "platform/file_identity.h"
#include "platform/interrupt.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sha256.h"

namespace marquill {

namespace fs = std::filesystem;

namespace {

// FFmpeg's error output is kept to its end, where the error is, for a long encode's warnings
// could otherwise grow without limit.
constexpr std::size_t kKeptErrors = 64 * 1024;

// FFmpeg 5.1 exits with status 0 when only the trailer could not be written (a full disk), so
// its own words are read too. The line that says so, if one does.
std::optional<std::string> write_error_in(const std::string& errors) {
  static constexpr std::array<std::string_view, 5> kSigns = {
      "Error writing trailer", "No space left on device", "Error closing file",
      "av_interleaved_write_frame()", "Error submitting a packet to the muxer"};
  for (std::string_view sign : kSigns) {
    const std::size_t at = errors.find(sign);
    if (at == std::string::npos) continue;
    const std::size_t start =
        errors.rfind('\n', at) == std::string::npos ? 0 : errors.rfind('\n', at) + 1;
    return drop_invalid_utf8(errors.substr(start, errors.find('\n', at) - start));
  }
  return std::nullopt;
}

constexpr std::string_view kNoSpace = "No space left on device";

// A damaged source gives a shorter copy, which is still worth keeping; the user is told.
void warn_when_short(const EncodeSetup& setup, const EncodeJob& job, const Mp4Check& check) {
  if (!job.source_seconds || !check.duration_seconds) return;
  const double missing = *job.source_seconds - *check.duration_seconds;
  if (missing <= 1.0 || missing <= 0.05 * *job.source_seconds) return;
  log(setup.log, "WARNING: " + shown_path(job.output.filename()) + " is " +
                     one_decimal(*check.duration_seconds) + "s long, its source " +
                     one_decimal(*job.source_seconds) + "s");
}

// Bytes written in the middle of the source leave its state as it was, but not when anything of
// it last changed: then the sum taken beside the encode is taken again, and the two must agree,
// for the table gives the sum as that of what FFmpeg read.
bool sum_still_true(const EncodeSetup& setup, const EncodeJob& job) {
  if (setup.sums == nullptr || setup.sums->source_sha256.empty() ||
      job.source_file->facts() == job.source_facts) {
    return true;
  }
  return sha256_of(*job.source_file) == setup.sums->source_sha256;
}

// A source that a camera's upload or a copy from a card is still writing gives a short copy
// that would count as done for good. Its bytes are compared, not its time, which a touch
// changes alone; and its name must still lead to the file that was read.
bool source_unchanged(const EncodeSetup& setup, const EncodeJob& job) {
  if (!job.source_file || !job.source_state) return true;
  const std::optional<FileIdentity> read = job.source_file->identity();
  if (source_state(*job.source_file) == job.source_state && read &&
      file_identity(job.source) == read && sum_still_true(setup, job)) {
    return true;
  }
  log(setup.log, "ERROR: " + shown_path(job.source.filename()) +
                     " changed while it was being captioned (still being written?); run again "
                     "when it is complete");
  return false;
}

Mp4Check check_open_file(const OpenFile& file) {
  const std::optional<std::uint64_t> size = file.size();
  if (!size) return {Error(make_error_code(Mp4Error::not_whole), "the file could not be read"), {}};
  return check_mp4(*size, [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
    return file.read_at(offset, into);
  });
}

void say_checked_rename(const EncodeSetup& setup, const OutputFolder& folder) {
  if (setup.notes != nullptr) {
    const std::scoped_lock held(setup.notes->lock);
    if (!setup.notes->checked_rename_folders.insert(folder.path()).second) return;
  }
  log(setup.log, "  " + shown_path(folder.path()) +
                     " cannot rename without replacing, nor make hard links; copies are put in "
                     "place there by a look at the name and a plain rename, under the claim");
}

// Read back while the copy is still in the system's cache, just written.
void take_copy_sum(const EncodeSetup& setup, const OpenFile& temporary, const std::string& name) {
  setup.sums->copy_bytes = temporary.size().value_or(0);
  setup.sums->copy_sha256 = sha256_of(temporary).value_or("");
  if (setup.sums->copy_sha256.empty() && !stop_reason()) {
    log(setup.log, "WARNING: The SHA-256 of " + name + " could not be taken");
  }
}

// Until the folder is on disk, a crash can lose the copy's name although the copy was called
// done; a copy whose name may not last is taken away again.
EncodeResult flush_folder(const EncodeSetup& setup, const EncodeJob& job,
                          const OutputFolder& folder) {
  const Error error = folder.flush();
  if (!error) return EncodeResult::created;
  log(setup.log, "ERROR: Could not save the name of " + shown_path(job.output.filename()) +
                     " to disk: " + error.message() + "; the copy was removed");
  static_cast<void>(folder.remove(job.output.filename()));
  return EncodeResult::failed;
}

// Decode errors in a copy that replaces none are worth knowing, not worth losing the copy for.
void say_decode_errors(const EncodeSetup& setup, const EncodeJob& job, const DecodeErrors& errors) {
  if (errors.count() == 0) return;
  log(setup.log, "WARNING: FFmpeg met " + std::to_string(errors.count()) + " decode error(s) in " +
                     shown_path(job.source.filename()) +
                     (errors.count() > DecodeErrors::kShownLines ? ", the first of them:" : ":"));
  const std::string& lines = errors.first_lines();
  log(setup.log, drop_invalid_utf8(lines.substr(0, lines.size() - 1)));
}

// The copy takes its name; a copy of another recording there is first moved out of its way.
EncodeResult put_in_place(const EncodeSetup& setup, const EncodeJob& job,
                          const OutputFolder& folder, OpenFile& temporary) {
  const std::string name = shown_path(job.output.filename());
  Replace replace = job.replace;
  if (job.old_copy && job.old_copy->kept_as) {
    if (!keep_old_copy(setup.log, folder, job.output.filename(), *job.old_copy->kept_as)) {
      return EncodeResult::failed;
    }
    replace = Replace::never;
  }
  RenameWay way = RenameWay::no_replace;
  const Error error = folder.rename(temporary, job.output.filename(), replace, &way);
  if (way == RenameWay::checked) say_checked_rename(setup, folder);
  if (error == std::errc::file_exists) {
    log(setup.log, "Another run finished " + name + " first; this copy was dropped");
    return EncodeResult::taken;
  }
  if (error) {
    log(setup.log, "ERROR: Could not rename " + shown_path(folder.path() / temporary.name()) +
                       " to " + shown_path(job.output) + ": " + error.message());
    return EncodeResult::failed;
  }
  return flush_folder(setup, job, folder);
}

// What FFmpeg left in the temporary file, checked and put in place. The temporary file is gone
// afterwards unless it became the copy. A stop asked for meanwhile is noticed before each slow
// step (reading the file, writing it to disk), and the copy is then given up like an encode cut
// off.
EncodeResult finish(const EncodeSetup& setup, const EncodeJob& job, const OutputFolder& folder,
                    OpenFile& temporary, const std::string& errors,
                    const DecodeErrors& decode_errors) {
  const std::string name = shown_path(job.output.filename());
  if (stop_reason()) return EncodeResult::interrupted;
  if (const std::optional<std::string> problem = write_error_in(errors)) {
    log(setup.log, "ERROR: FFmpeg could not write " + name + ": " + *problem);
    return errors.find(kNoSpace) != std::string::npos ? EncodeResult::no_space
                                                      : EncodeResult::failed;
  }
  // FFmpeg has written the whole copy: what follows costs no CPU to speak of, and a run that
  // failed for want of room or of a working FFmpeg has been told so by now.
  if (setup.on_encode_end) setup.on_encode_end();
  if (!source_unchanged(setup, job)) return EncodeResult::failed;
  const Mp4Check check = check_open_file(temporary);
  if (!check.whole()) {
    log(setup.log, "ERROR: The copy of " + shown_path(job.source.filename()) + " is not whole (" +
                       check.problem.message() + "); nothing was kept");
    return EncodeResult::failed;
  }
  warn_when_short(setup, job, check);
  say_decode_errors(setup, job, decode_errors);
  if (job.old_copy && !job.old_copy->kept_as &&
      !replaces_old_copy(setup.log, shown_path(job.source.filename()), *job.old_copy,
                         decode_errors.count(), check.duration_seconds)) {
    return EncodeResult::failed;
  }
  if (stop_reason()) return EncodeResult::interrupted;
  // Before the flush, which then makes the time durable with the bytes.
  if (job.source_facts) {
    if (const Error error = temporary.set_modified(job.source_facts->modified_ns)) {
      log(setup.log,
          "WARNING: " + name + " could not be given its source's time: " + error.message());
    }
  }
  if (const Error error = temporary.flush()) {
    log(setup.log, "ERROR: Could not save " + name + " to disk: " + error.message());
    return error == std::errc::no_space_on_device ? EncodeResult::no_space : EncodeResult::failed;
  }
  if (job.source_facts) {
    const FileFacts& source = *job.source_facts;
    temporary.set_access(copy_mode_of(job), source.owner, source.group);
  }
  if (setup.sums != nullptr) take_copy_sum(setup, temporary, name);
  return put_in_place(setup, job, folder, temporary);
}

EncodeResult run_ffmpeg(const EncodeSetup& setup, const EncodeJob& job, const OutputFolder& folder,
                        OpenFile& temporary) {
  // FFmpeg holds the source and its own copy, and no other video's files.
  std::vector<std::intptr_t> handed;
  if (job.source_file != nullptr) handed.push_back(job.source_file->handle_for_child());
  handed.push_back(temporary.handle_for_child());
  const std::vector<std::string> args =
      encode_arguments(setup.ffmpeg, job, temporary.name_for_child(handed.size() - 1));
  log(setup.log, "FFmpeg command: " + shown_safely(joined(args, " ")));
  log(setup.log, "Video filter: " + job.filter);

  std::string errors;
  bool errors_cut = false;
  DecodeErrors decode_errors;
  const PipeSink collect = [&](std::span<const std::uint8_t> bytes) {
    errors.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    decode_errors.feed({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    // Cut in large steps, so that a long encode's warnings cost no copy of the text per read.
    if (errors.size() > 2 * kKeptErrors) {
      errors.erase(0, errors.size() - kKeptErrors);
      errors_cut = true;
    }
  };
  ProgressReader reader;
  // Each progress report also sends what FFmpeg has written so far on its way to disk, while
  // the encode goes on: the flush that must come before the copy is called done then waits
  // only for the last moments' writing, not for the whole copy.
  const PipeSink report = [&](std::span<const std::uint8_t> bytes) {
    const auto progress = reader.feed({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!progress) return;
    temporary.start_write_back();
    if (setup.on_progress) {
      setup.on_progress(fraction_done(*progress, job.source_seconds), *progress);
    }
  };
  // The source's sum is read while FFmpeg encodes, through the file FFmpeg reads, so that it costs
  // the run next to nothing and is the sum of exactly what was captioned.
  std::future<std::optional<std::string>> source_sum;
  std::atomic<bool> no_copy{false};  // a sum for no copy is not waited for
  if (setup.sums != nullptr && job.source_file != nullptr) {
    source_sum = std::async(std::launch::async,
                            [&job, &no_copy] { return sha256_of(*job.source_file, &no_copy); });
  }
  const ChildRun run =
      run_to_end(args, {.out = ChildStream::pipe, .err = ChildStream::pipe, .handed = handed},
                 report, collect);
  no_copy = run.start_error || run.interrupted || run.read_error || run.status != 0;
  if (source_sum.valid()) {
    setup.sums->source_sha256 = source_sum.get().value_or("");
    if (setup.sums->source_sha256.empty() && !stop_reason() && !no_copy) {
      log(setup.log,
          "WARNING: The SHA-256 of " + shown_path(job.source.filename()) + " could not be taken");
    }
  }
  // A stop asked for just before the start refuses it: that is no failure of FFmpeg's.
  if (run.interrupted || stop_reason()) return EncodeResult::interrupted;
  if (run.start_error) {
    log(setup.log, could_not_start_ffmpeg(setup.ffmpeg, run.start_error.message()));
    return EncodeResult::failed;
  }
  if (run.read_error) {
    log(setup.log, "ERROR: FFmpeg was stopped: " + run.read_error.message());
    return EncodeResult::failed;
  }
  if (errors.size() > kKeptErrors) {
    errors.erase(0, errors.size() - kKeptErrors);
    errors_cut = true;
  }
  if (run.status != 0) {
    log(setup.log, "FFmpeg error (full output):");
    log(setup.log, (errors_cut ? "[... the output before its last 64 KiB is left out ...]\n" : "") +
                       drop_invalid_utf8(errors));
    if (errors.find(kNoSpace) != std::string::npos) return EncodeResult::no_space;
    return is_hardware_encoder(job.encoder) ? EncodeResult::hardware_failed : EncodeResult::failed;
  }
  return finish(setup, job, folder, temporary, errors, decode_errors);
}

}  // namespace

unsigned copy_mode_of(const EncodeJob& job) {
  if (job.path_closed_to_others) return 0600;
  return job.source_facts ? copy_mode(job.source_facts->mode) : 0600;
}

std::uint64_t video_rate_cap(double source_bits_per_second, std::optional<double> seconds) {
  // x264 starts its buffer 90 % full: over T seconds a copy capped at C takes at most
  // C * (T + 0.9) bits.
  constexpr double kBufferAtStart = 0.9;
  double cap = source_bits_per_second;
  if (seconds && *seconds > 0) cap *= *seconds / (*seconds + kBufferAtStart);
  return static_cast<std::uint64_t>(std::max(cap, 1.0));
}

bool mp4_takes_audio(std::string_view codec) {
  // What both FFmpeg 4.1 and 5.1 copy into MP4 (with "-strict -2" for Opus and FLAC). PCM of any
  // kind, G.711 A-law and mu-law among it, is refused; so are ALAC and TrueHD by 4.1.
  constexpr std::array<std::string_view, 9> kTaken = {"aac", "ac3", "dts",  "eac3",  "flac",
                                                      "mp2", "mp3", "opus", "vorbis"};
  return std::find(kTaken.begin(), kTaken.end(), codec) != kTaken.end();
}

std::vector<std::string> encode_arguments(const fs::path& ffmpeg, const EncodeJob& job,
                                          std::string_view target) {
  std::vector<std::string> args = {path_to_utf8(ffmpeg)};
  // Before the input, the decoder's threads; without them FFmpeg starts threads for every CPU of
  // the machine in each encode.
  if (job.threads) {
    const std::string threads = std::to_string(*job.threads);
    args.insert(args.end(), {"-filter_threads", threads, "-threads", threads});
  }
  const EncoderSettings& settings = *encoder_settings(job.encoder);
  for (const std::string_view arg : settings.before_input) args.emplace_back(arg);
  args.insert(args.end(),
              {"-i", job.source_file ? ffmpeg_file_input(job.source_file->name_for_child(0))
                                     : ffmpeg_path_input(job.source)});
  const std::vector<std::string> video =
      encoder_arguments(settings, job.filter, job.max_video_bits_per_second, job.to_yuv420p);
  args.insert(args.end(), video.begin(), video.end());
  if (job.threads) args.insert(args.end(), {"-threads", std::to_string(*job.threads)});
  if (job.sound_streams) {
    args.insert(args.end(), {"-map", "0:v:0"});
    for (const std::size_t stream : *job.sound_streams) {
      args.insert(args.end(), {"-map", "0:a:" + std::to_string(stream)});
    }
  }
  if (job.sound_streams && job.sound_streams->empty()) {
    args.push_back("-an");
  } else {
    args.insert(args.end(), {"-c:a", job.audio_to_aac ? "aac" : "copy"});
  }
  args.insert(args.end(), {"-map_metadata", "0"});
  if (job.filmed_at) {
    args.insert(args.end(), {"-metadata", "creation_time=" + iso8601_utc(*job.filmed_at)});
  }
  if (job.comment) args.insert(args.end(), {"-metadata", "comment=" + *job.comment});
  args.insert(args.end(), {"-strict", "-2", "-progress", "pipe:1", "-nostats", "-y", "-f", "mp4",
                           ffmpeg_file_input(target)});
  return args;
}

EncodeResult encode_copy(const EncodeSetup& setup, const EncodeJob& job,
                         const OutputFolder& folder) {
  Expected<OpenFile> created = folder.create_temporary(temporary_prefix(job.source), 0600);
  if (!created) {
    log(setup.log, "ERROR: Could not create a temporary file in " + shown_path(folder.path()) +
                       ": " + created.error().message());
    return EncodeResult::failed;
  }
  OpenFile& temporary = *created;
  EncodeResult result = EncodeResult::failed;
  {
    const RemovedOnAbruptEnd noted = folder.remove_on_abrupt_end(temporary.name());
    result = run_ffmpeg(setup, job, folder, temporary);
  }
  // A temporary file left behind is cleared away by the next run's claim.
  if (result != EncodeResult::created) static_cast<void>(folder.discard(temporary));
  return result;
}

}  // namespace marquill
