#include "run/file_job.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <future>

#include "core/ffmpeg_text.h"
#include "core/output_naming.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "encode/encode.h"
#include "encode/source_record.h"
#include "encode/source_state.h"
#include "metadata/mp4_reader.h"
#include "metadata/stream_extraction.h"
#include "overlay/overlay_filter.h"
#include "platform/clock.h"
#include "platform/file_facts.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "run/claim_note.h"
#include "run/copy_at_name.h"
#include "run/verdict.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

constexpr int kWestmostOffset = -12;
constexpr int kEastmostOffset = 14;

constexpr std::string_view kNoCameraName = "NO CAMERA NAME";

// What the caption shows, in the log's words; a video without a record gets the defaults.
std::string caption_line(const std::optional<SeiInfo>& record) {
  if (!record) {
    return "Camera: " + std::string(kNoCameraName) + ", Date: " + std::string(kUnknownDate) +
           ", Time: 00:00:00, GMT Offset: 0";
  }
  return "Camera: " + record->camera_name + ", Date: " + camera_date(*record) +
         ", Time: " + camera_time(*record) + ", GMT Offset: " + std::to_string(record->gmt_offset);
}

FileOutcome skip(const JobSetup& setup, const std::string& name, const OutputPlace& out) {
  const std::string where = out.beside_source ? std::string(kOutputFolderName) + setup.separator +
                                                    shown_path(out.file.filename())
                                              : shown_path(out.file);
  log(setup.log, "Skipping " + name + " - overlay already exists at " + where);
  return FileOutcome::skipped;
}

// The folder is held open from here on, so that whoever else can write beside it cannot turn
// its name into a link to somewhere else while the job works in it. Beside the source its
// parent is there; a folder that mirrors the selection elsewhere is made with every folder above
// it that is missing. made tells whether this call made it: of two videos of one folder worked
// on at once, only one did.
std::optional<OutputFolder> create_output_folder(const JobSetup& setup, const OutputPlace& out,
                                                 bool& made) {
  const fs::path& folder = out.folder;
  std::error_code not_created;
  made = out.beside_source ? fs::create_directory(folder, not_created)
                           : fs::create_directories(folder, not_created);
  const std::string shown = shown_path(folder);
  Expected<OutputFolder> opened =
      not_created ? Expected<OutputFolder>(Error(not_created)) : OutputFolder::open(folder);
  if (opened) {
    log(setup.log, "Output directory: " + shown);
    return std::move(*opened);
  }
  const Error& error = opened.error();
  if (error == std::errc::not_a_directory) {
    log(setup.log, "ERROR: " + shown +
                       " is not a folder of its own (a link?); nothing is written "
                       "through it");
  } else if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    log(setup.log, "ERROR: Cannot create directory " + shown + " - permission denied");
    show_error_dialog(setup.dialogs, kErrorDialogTitle,
                      joined({"Permission Error", "", "Cannot create output folder:", shown, "",
                              "Please check folder permissions."},
                             "\n"));
  } else {
    log(setup.log, "ERROR: Failed to create directory " + shown + ": " + error.message());
    show_error_dialog(setup.dialogs, kErrorDialogTitle,
                      joined({"Error Creating Folder", "", error.message(), "",
                              "Cannot create output folder at:", shown},
                             "\n"));
  }
  return std::nullopt;
}

// Audio that MP4 cannot carry as it is is encoded to AAC, and the log says so. Only the sound
// the copy keeps counts (all of it when kept is nothing).
bool audio_to_aac(const JobSetup& setup, const std::optional<SourceFacts>& facts,
                  const std::optional<std::vector<std::size_t>>& kept) {
  if (!facts) return false;
  for (std::size_t i = 0; i < facts->audio_codecs.size(); ++i) {
    const std::string& codec = facts->audio_codecs[i];
    if (kept && std::find(kept->begin(), kept->end(), i) == kept->end()) continue;
    if (!mp4_takes_audio(codec)) {
      log(setup.log,
          "Audio " + shown_safely(codec) + " cannot be copied into MP4, encoding it to AAC");
      return true;
    }
  }
  return false;
}

// A copy that keeps a 10-bit or 4:2:2 source's format gets an H.264 profile that most players,
// browsers and phones cannot decode.
bool to_yuv420p(const JobSetup& setup, const std::optional<SourceFacts>& facts) {
  if (!facts || !facts->sample_format || plays_everywhere(*facts->sample_format)) return false;
  log(setup.log, "Video is " + describe(*facts->sample_format) +
                     ", encoding it as 8-bit 4:2:0 so that every player can play the copy");
  return true;
}

// The displays hear of the encode's progress only where the share done is known; so does the
// disk guard, which counts the booked copy as written that far.
EncodeProgressSink progress_sink(const JobSetup& setup, const EncodeJob& job, int booking) {
  return [&setup, &job, booking](std::optional<double> fraction, const EncodeProgress& progress) {
    if (!fraction) return;
    setup.disk_guard->written(booking, *fraction);
    if (!setup.on_progress) return;
    VideoProgress shown{shown_path(job.source.filename()), *fraction, progress.speed, {}};
    if (progress.speed && *progress.speed > 0 && job.source_seconds) {
      shown.seconds_left =
          std::max(0.0, *job.source_seconds - progress.out_seconds) / *progress.speed;
    }
    setup.on_progress(shown);
  };
}

// What the job learns on the way that the run wants besides the outcome.
struct JobReport {
  bool defaults_only = false;  // no camera record was found, so the caption holds only defaults
  std::optional<SpaceShortfall> out_of_space;
  std::optional<Verdict> verdict;
};

// A row that cannot be written costs the record of one copy, not the copy: the log says so.
void add_row(const JobSetup& setup, const OutputPlace& out, const OutputFolder& folder,
             const CaptionRow& row, unsigned mode) {
  if (const Error error =
          folder.append_row(path_from_utf8(std::string(kCaptionsTable)), kCaptionsHeader,
                            captions_line(row), mode, kTableLockWait)) {
    log(setup.log, "WARNING: " + row.copy_name + " could not be added to " +
                       shown_path(shown_output_folder(out)) + "/" + std::string(kCaptionsTable) +
                       ": " + table_error_text(error));
  }
}

CaptionRow caption_row(const JobSetup& setup, const EncodeJob& job,
                       const std::optional<SeiInfo>& record, const CopySums& sums) {
  const FileFacts source = job.source_facts.value_or(FileFacts{});
  return {.source_name = shown_path(job.source.filename()),
          .source_bytes = source.size,
          .source_modified = unix_seconds_of(source.modified_ns),
          .source_sha256 = sums.source_sha256,
          .record = record,
          .seconds = job.source_seconds,
          .copy_name = shown_path(job.output.filename()),
          .copy_bytes = sums.copy_bytes,
          .copy_sha256 = sums.copy_sha256,
          .made = static_cast<std::int64_t>(std::time(nullptr)),
          .ffmpeg_version = setup.ffmpeg_version->line(),
          .size_setting = job.max_video_bits_per_second ? "source" : "default",
          .encoder = job.encoder};
}

// A caption of defaults looks like a camera's own to whoever reads the copy, and an offset no
// time zone has is more likely a misread record than a camera's setting.
void warn_about_record(const JobSetup& setup, const fs::path& video,
                       const std::optional<SeiInfo>& record) {
  if (!record) {
    log(setup.log, "WARNING: No camera metadata found in " + shown_path(video.filename()) +
                       "; the caption shows the defaults");
  } else if (record->gmt_offset < kWestmostOffset || record->gmt_offset > kEastmostOffset) {
    log(setup.log, "WARNING: " + shown_path(video.filename()) + " gives a GMT offset of " +
                       std::to_string(record->gmt_offset) +
                       " hours, which no time zone has; the caption uses it as given");
  }
}

using EncodeRunner =
    std::function<EncodeResult(const EncodeJob&, std::function<void()> on_encode_end)>;

// A GPU taken by another program, a session limit or a driver fault costs the video nothing: it
// is encoded again with libx264 at once, and the run stops trusting hardware that fails too often.
// The run hears that the encode has ended only after the last attempt, so no other video takes
// the CPUs meanwhile. job ends up naming the encoder of the last attempt.
EncodeResult encode_with_fallback(const JobSetup& setup, EncodeJob& job, const EncodeRunner& run) {
  const bool hardware = is_hardware_encoder(job.encoder);
  const EncodeResult result = run(job, hardware ? std::function<void()>{} : setup.on_encode_end);
  if (!hardware) return result;
  if (result != EncodeResult::hardware_failed) {
    if (setup.on_encode_end) setup.on_encode_end();
    return result;
  }
  log(setup.log, "Encoder " + job.encoder + " failed on " + shown_path(job.source.filename()) +
                     "; encoding it again with libx264");
  if (setup.encoder->hardware_failed()) {
    log(setup.log, "Encoder " + job.encoder + " failed " +
                       std::to_string(kHardwareFailuresTrusted) +
                       " times; the rest of the run uses libx264");
  }
  job.encoder = kSoftwareEncoder;
  return run(job, setup.on_encode_end);
}

// The encode, with room booked for the copy where it goes; a copy made is entered in the record
// table.
FileOutcome encode(const JobSetup& setup, const EncodeJob& job, const OutputPlace& out,
                   const OutputFolder& folder, const std::optional<SeiInfo>& record, double start,
                   JobReport& report) {
  const std::uint64_t source_bytes = job.source_facts ? job.source_facts->size : 0;
  const std::uint64_t guess =
      job.max_video_bits_per_second
          ? capped_copy_bytes_guess(source_bytes)
          : copy_bytes_guess(source_bytes, job.source_seconds, job.frame_size);
  const DiskGuard::Booking booking =
      setup.disk_guard->book(folder.path(), job.output.filename(), guess);
  if (booking.stopped) return FileOutcome::interrupted;
  if (booking.shortfall) {
    log(setup.log, "ERROR: " + shortfall_text(*booking.shortfall));
    report.out_of_space = booking.shortfall;
    return FileOutcome::failed;
  }
  setup.ffmpeg_version->ask();
  CopySums sums;
  EncodeJob made = job;
  const EncodeProgressSink sink = progress_sink(setup, job, booking.number);
  const EncodeResult result =
      encode_with_fallback(setup, made, [&](const EncodeJob& tried, std::function<void()> on_end) {
        return encode_copy({setup.ffmpeg, setup.log, sink, setup.notes.get(), &sums, on_end}, tried,
                           folder);
      });
  setup.disk_guard->release(booking.number, result == EncodeResult::created
                                                ? std::optional(sums.copy_bytes)
                                                : std::nullopt);
  switch (result) {
    case EncodeResult::created:
      log(setup.log, "Created: " + shown_path(job.output.filename()) + " in " +
                         shown_path(shown_output_folder(out)) + "/ (took " +
                         one_decimal(setup.seconds_now() - start) + "s)");
      add_row(setup, out, folder, caption_row(setup, made, record, sums), copy_mode_of(job));
      return FileOutcome::success;
    case EncodeResult::taken:
      return FileOutcome::skipped;
    case EncodeResult::interrupted:
      return FileOutcome::interrupted;
    case EncodeResult::no_space:
      report.out_of_space =
          setup.disk_guard->shortfall(folder.path(), job.output.filename(), guess);
      break;
    case EncodeResult::failed:
    case EncodeResult::hardware_failed:
      break;
  }
  return FileOutcome::failed;
}

// The cap on the copy's video bit rate that --size source asks for: the source's own, less what
// the encoder's buffer may add. Without a figure for it the copy is made at the default quality,
// and the log says so.
std::optional<std::uint64_t> asked_rate_cap(const JobSetup& setup, const fs::path& video,
                                            const std::optional<SourceFacts>& facts) {
  if (setup.size != CopySize::source) return std::nullopt;
  if (!facts || !facts->video_bits_per_second || *facts->video_bits_per_second < 1) {
    log(setup.log, "WARNING: The video bit rate of " + shown_path(video.filename()) +
                       " is not known; its copy is made at the default quality and may be "
                       "larger than its source");
    return std::nullopt;
  }
  const double source_rate = *facts->video_bits_per_second;
  const std::uint64_t cap = video_rate_cap(source_rate, facts->duration_seconds);
  log(setup.log, "  Video bit rate capped at " + std::to_string(cap / 1000) +
                     " kbit/s, to keep the copy no bigger than its source (" +
                     std::to_string(static_cast<std::uint64_t>(source_rate) / 1000) + " kbit/s)");
  return cap;
}

// What the job learned of the source before its first read, and of the copy at its name.
struct SourceBefore {
  std::optional<FileFacts> facts;
  std::optional<SourceState> state;
  const CopyLook& at_copy;  // what sat at the copy's name
  const Mp4Reading& boxes;
};

// The encode of the video as the job found it. The source's own comment stays in the copy, before
// what the copy records of the source; an outdated copy is replaced only by a better one.
EncodeJob encode_job(const JobSetup& setup, const fs::path& video, const OutputPlace& out,
                     std::string filter, const SourceReading& source, const OpenFile& source_file,
                     const SourceBefore& before) {
  const std::optional<std::uint64_t> size = source_file.size();
  const std::optional<std::string> source_comment = mp4_comment(
      size.value_or(0), [&source_file](std::uint64_t offset, std::span<std::uint8_t> into) {
        return source_file.read_at(offset, into);
      });
  const SourceRecord record =
      record_of(before.state, source.record, static_cast<std::int64_t>(std::time(nullptr)));
  const bool outdated = before.at_copy.at == AtCopy::outdated;
  return {
      .source = video,
      .filter = std::move(filter),
      .output = out.file,
      .source_seconds = source.facts ? source.facts->duration_seconds : std::nullopt,
      .audio_to_aac = audio_to_aac(setup, source.facts, kept_sound(before.boxes)),
      .to_yuv420p = to_yuv420p(setup, source.facts),
      .filmed_at = source.record ? std::optional(source.record->start_utc) : std::nullopt,
      .source_file = &source_file,
      .source_facts = before.facts,
      .path_closed_to_others = closed_to_others(video),
      .comment = copy_comment(source_comment, record),
      .source_state = before.state,
      .replace = outdated || before.at_copy.at == AtCopy::broken ? Replace::yes : Replace::never,
      .old_copy = outdated ? std::optional(old_copy_of(before.at_copy, video, source.record))
                           : std::nullopt,
      .threads = setup.encoder_threads,
      .frame_size = source.facts ? source.facts->frame_size : std::nullopt,
      .max_video_bits_per_second = asked_rate_cap(setup, video, source.facts),
      .sound_streams = kept_sound(before.boxes),
      .encoder = setup.encoder->current()};
}

// Metadata, caption and encode, for a video this run has claimed.
FileOutcome caption_video(const JobSetup& setup, const fs::path& video, const OpenFile& source_file,
                          const OutputPlace& out, const OutputFolder& folder, const CopyLook& look,
                          JobReport& report) {
  log(setup.log, "Starting SEI extraction with debug logging...");
  log(setup.log, "Using ffmpeg: " + shown_path(setup.ffmpeg));
  const double start = setup.seconds_now();
  const std::optional<FileFacts> source_facts = source_file.facts();
  const std::optional<SourceState> source_state_before = source_state(source_file);
  // The boxes decide what becomes of the video before FFmpeg reads it, as the dry run decides.
  const Mp4Reading boxes =
      read_mp4(source_facts ? source_facts->size : 0,
               [&source_file](std::uint64_t offset, std::span<std::uint8_t> into) {
                 return source_file.read_at(offset, into);
               });
  if (stop_reason()) return FileOutcome::interrupted;
  report.verdict = judge(boxes, unchanged_seconds(source_facts));
  const std::string name = shown_path(video.filename());
  if (const std::optional<std::string> refused = refusal(name, *report.verdict, boxes)) {
    log(setup.log, *refused);
    return FileOutcome::failed;
  }
  const SourceReading source = extract_sei_info(
      {setup.ffmpeg, setup.log, setup.probe_time_limit, {source_file.handle_for_child()}}, boxes,
      ffmpeg_file_input(source_file.name_for_child(0)));
  if (stop_reason()) return FileOutcome::interrupted;
  if (source.facts && !source.facts->has_video) {
    log(setup.log, "ERROR: " + shown_path(video.filename()) +
                       (source.no_video_reason.empty() ? " has no video stream"
                                                       : ": " + source.no_video_reason));
    return FileOutcome::failed;
  }
  for (const std::string& warning : caption_warnings(name, boxes)) log(setup.log, warning);
  log(setup.log, caption_line(source.record));
  warn_about_record(setup, video, source.record);
  report.defaults_only = !source.record;
  const std::optional<std::int64_t> local_start =
      source.record ? std::optional(local_start_seconds(*source.record)) : std::nullopt;
  CaptionFilter filter = build_overlay_filter(
      setup.fonts, source.record ? std::string_view(source.record->camera_name) : kNoCameraName,
      local_start, source.facts ? source.facts->frame_size : std::nullopt);
  for (const std::string& note : caption_font_notes(setup.fonts, filter)) log(setup.log, note);
  const EncodeJob job = encode_job(setup, video, out, std::move(filter.text), source, source_file,
                                   {source_facts, source_state_before, look, boxes});
  return encode(setup, job, out, folder, source.record, start, report);
}

// The claim is a lock file beside the output: only one run at a time works on a video, on one
// machine or on several that share the folder, and the system drops the claim of a run that
// dies. Its name is no longer than the output's, so it fits wherever the output does.
fs::path claim_name(const fs::path& video) {
  return path_from_utf8(concatenated({".", path_to_utf8(video.stem()), ".lck"}));
}

// Runs that died mid-encode left their temporary copies of this video; holding its claim, this
// run knows none of them is still being written.
void clear_leftovers(const JobSetup& setup, const fs::path& video, const OutputFolder& folder) {
  for (const fs::path& name : folder.names()) {
    if (is_temporary_of(video, name) && !folder.remove(name)) {
      log(setup.log, "  Removed " + shown_path(name) + ", left by a run that ended early");
    }
  }
}

FileOutcome claimed_job(const JobSetup& setup, const fs::path& video, const OpenFile& source,
                        const std::string& name, const OutputPlace& out, const OutputFolder& folder,
                        const CopyLook& look, JobReport& report) {
  const fs::path claim_path = claim_name(video);
  const FileLock claim = folder.lock(claim_path);
  std::optional<RemovedOnAbruptEnd> claim_noted;
  if (claim.state() == FileLock::State::held) claim_noted = folder.remove_on_abrupt_end(claim_path);
  std::future<Error> note_written;
  if (claim.state() == FileLock::State::taken) {
    const std::optional<ClaimHolder> holder = read_claim_note(claim.holder_note());
    log(setup.log, holder ? passed_over_line(*holder)
                          : "Skipping " + name + " - another run is working on it");
    return FileOutcome::skipped;
  }
  if (claim.state() == FileLock::State::error) {
    log(setup.log, "WARNING: Could not claim " + name + " (" + claim.error().message() +
                       "); working on it without a claim");
  } else {
    clear_leftovers(setup, video, folder);
    // A note that cannot be written costs only the holder's name in other runs' logs. Its flush
    // waits for the disk, which the copy before may keep busy, and holds up a listing of the
    // folder meanwhile: it goes on beside the work, after the leftovers are cleared.
    note_written = std::async(std::launch::async, [&claim] {
      return claim.write_note(claim_note({host_name(), process_number(), utc_timestamp()}));
    });
  }
  // Another run may have finished the copy between the first look and the claim.
  const bool done =
      folder.kind_of(out.file.filename()) == EntryKind::file && copy_done(out.file, source);
  FileOutcome outcome =
      done ? FileOutcome::skipped : caption_video(setup, video, source, out, folder, look, report);
  if (note_written.valid()) static_cast<void>(note_written.get());
  // Removed while still held: a run that opened it before then finds the copy made, or, after
  // a failure, a claim of its own; the rename that never replaces keeps two copies apart. The
  // note goes first, so that a program ended at once cannot remove the claim of a run after it.
  claim_noted.reset();
  if (claim.state() == FileLock::State::held) static_cast<void>(folder.remove(claim_path));
  return outcome;
}

}  // namespace

FileResult process(const JobSetup& setup, const fs::path& video, const OutputPlace& out) {
  const std::string name = shown_path(video.filename());
  log(setup.log, "Processing: " + name);
  // Asked of a folder that exists, so that a name that cannot fit is said before an encode, also
  // when the output folder is yet to be made.
  if (!name_fits(existing_folder_of(out), out.file.filename())) {
    log(setup.log, "ERROR: Cannot caption " + name + ": the name of its copy, " +
                       shown_path(out.file.filename()) +
                       ", would be longer than the file system allows");
    return {FileOutcome::failed};
  }
  // Opened once: everything the job learns of the source, and everything FFmpeg reads of it,
  // comes through this open file, whatever happens to its name meanwhile.
  const Expected<OpenFile> opened = OpenFile::open_to_read(video);
  if (!opened) {
    log(setup.log, "ERROR: Cannot read " + name + ": " + opened.error().message());
    return {FileOutcome::failed};
  }
  const OpenFile& source = *opened;
  const CopyLook look = look_at_copy(setup.log, name, out.file, source);
  if (look.at == AtCopy::whole) return {skip(setup, name, out)};
  if (look.at == AtCopy::refused) return {FileOutcome::failed};
  setup.made_folders->enter(out.folder);
  bool made_folder = false;
  FileOutcome outcome = FileOutcome::failed;
  JobReport report;
  if (std::optional<OutputFolder> folder = create_output_folder(setup, out, made_folder)) {
    if (made_folder) {
      setup.made_folders->note_made(out.folder);
      folder->belong_with(out.folder.has_parent_path() ? out.folder.parent_path() : fs::path("."));
    }
    outcome = claimed_job(setup, video, source, name, out, *folder, look, report);
  }
  // A folder made for copies that did not come about goes again.
  setup.made_folders->leave(out.folder, outcome == FileOutcome::success);
  return {outcome, outcome == FileOutcome::success && report.defaults_only, report.out_of_space,
          report.verdict};
}

}  // namespace marquill
