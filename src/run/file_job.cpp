#include "run/file_job.h"

#include <cstdio>

#include "core/output_naming.h"
#include "core/text.h"
#include "encode/encode.h"
#include "metadata/record_time.h"
#include "metadata/stream_extraction.h"
#include "overlay/overlay_filter.h"
#include "platform/paths.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDialogTitle = "Marquill Error";

SeiInfo caption_values(const std::optional<SeiInfo>& record) {
  return record.value_or(SeiInfo{"NO CAMERA NAME", "Unknown Date", "00:00:00", 0});
}

FileOutcome skip(const JobSetup& setup, const std::string& name, const OutputPlace& out,
                 ProgressData& progress) {
  const std::string separator = setup.os == Os::windows ? "\\" : "/";
  log(setup.log, "Skipping " + name + " - overlay already exists at " +
                     std::string(kOutputFolderName) + separator +
                     path_to_utf8(out.file.filename()));
  ++progress.skipped;
  progress.skipped_files.push_back(name);
  return FileOutcome::skipped;
}

bool create_output_folder(const JobSetup& setup, const fs::path& folder) {
  std::error_code error;
  fs::create_directory(folder, error);
  const std::string shown = path_to_utf8(folder);
  if (!error) {
    log(setup.log, "Output directory: " + shown);
    return true;
  }
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    log(setup.log, "ERROR: Cannot create directory " + shown + " - permission denied");
    show_error_dialog(setup.dialogs, kDialogTitle,
                      joined({"Permission Error", "", "Cannot create output folder:", shown, "",
                              "Please check folder permissions."},
                             "\n"));
  } else {
    log(setup.log, "ERROR: Failed to create directory " + shown + ": " + error.message());
    show_error_dialog(setup.dialogs, kDialogTitle,
                      joined({"Error Creating Folder", "", error.message(), "",
                              "Cannot create output folder at:", shown},
                             "\n"));
  }
  return false;
}

std::string one_decimal(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// Audio that MP4 cannot carry as it is is encoded to AAC, and the log says so.
bool audio_to_aac(const JobSetup& setup, const std::optional<SourceFacts>& facts) {
  if (!facts) return false;
  for (const std::string& codec : facts->audio_codecs) {
    if (!mp4_takes_audio(codec)) {
      log(setup.log, "Audio " + codec + " cannot be copied into MP4, encoding it to AAC");
      return true;
    }
  }
  return false;
}

FileOutcome encode(const JobSetup& setup, const EncodeJob& job, const OutputPlace& out,
                   double start, ProgressData& progress) {
  if (encode_copy({setup.ffmpeg, setup.log}, job) != EncodeResult::created) {
    ++progress.failed;
    return FileOutcome::failed;
  }
  log(setup.log, "Created: " + path_to_utf8(out.file.filename()) + " in " +
                     std::string(kOutputFolderName) + "/ (took " +
                     one_decimal(setup.seconds_now() - start) + "s)");
  ++progress.success;
  return FileOutcome::success;
}

}  // namespace

std::optional<FileOutcome> process(const JobSetup& setup, const fs::path& video,
                                   ProgressData& progress) {
  const std::string name = path_to_utf8(video.filename());
  log(setup.log, "Processing: " + name);
  const OutputPlace out = output_place(video);
  std::error_code error;
  if (fs::exists(out.file, error)) return skip(setup, name, out, progress);

  log(setup.log, "Starting SEI extraction with debug logging...");
  log(setup.log, "Using ffmpeg: " + path_to_utf8(setup.ffmpeg));
  const double start = setup.seconds_now();
  const SourceReading source =
      extract_sei_info({setup.ffmpeg, setup.log, setup.probe_time_limit}, video);
  // Nothing to caption: fail before anything is made, the output folder included.
  if (source.facts && !source.facts->has_video) {
    log(setup.log, "ERROR: " + name + " has no video stream");
    ++progress.failed;
    return FileOutcome::failed;
  }
  const SeiInfo caption = caption_values(source.record);
  log(setup.log, "Camera: " + caption.camera_name + ", Date: " + caption.date + ", Time: " +
                     caption.time + ", GMT Offset: " + std::to_string(caption.gmt_offset));
  const std::optional<std::int64_t> local_start =
      source.record ? local_start_seconds(*source.record) : std::nullopt;
  std::string filter = build_overlay_filter({setup.log, setup.fonts}, caption.camera_name,
                                            caption.date, caption.time, local_start);
  if (!create_output_folder(setup, out.folder)) return std::nullopt;
  const EncodeJob job{
      .source = video,
      .filter = std::move(filter),
      .output = out.file,
      .audio_to_aac = audio_to_aac(setup, source.facts),
      .filmed_at = source.record ? utc_start_seconds(*source.record) : std::nullopt};
  return encode(setup, job, out, start, progress);
}

}  // namespace marquill
