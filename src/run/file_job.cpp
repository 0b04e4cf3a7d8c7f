#include "run/file_job.h"

#include <cstdio>

#include "core/output_naming.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "encode/encode.h"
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
                     std::string(kOutputFolderName) + separator + shown_path(out.file.filename()));
  ++progress.skipped;
  progress.skipped_files.push_back(name);
  return FileOutcome::skipped;
}

bool create_output_folder(const JobSetup& setup, const fs::path& folder) {
  std::error_code error;
  fs::create_directory(folder, error);
  const std::string shown = shown_path(folder);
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

FileOutcome encode(const JobSetup& setup, const fs::path& video, const OutputPlace& out,
                   const std::string& filter, double start, ProgressData& progress) {
  if (encode_copy({setup.ffmpeg, setup.log}, {video, filter, out.file}) != EncodeResult::created) {
    ++progress.failed;
    return FileOutcome::failed;
  }
  log(setup.log, "Created: " + shown_path(out.file.filename()) + " in " +
                     std::string(kOutputFolderName) + "/ (took " +
                     one_decimal(setup.seconds_now() - start) + "s)");
  ++progress.success;
  return FileOutcome::success;
}

}  // namespace

FileOutcome process(const JobSetup& setup, const fs::path& video, ProgressData& progress) {
  const std::string name = shown_path(video.filename());
  log(setup.log, "Processing: " + name);
  const OutputPlace out = output_place(video);
  std::error_code error;
  if (fs::exists(out.file, error)) return skip(setup, name, out, progress);

  log(setup.log, "Starting SEI extraction with debug logging...");
  log(setup.log, "Using ffmpeg: " + shown_path(setup.ffmpeg));
  const double start = setup.seconds_now();
  SeiInfo caption =
      caption_values(extract_sei_info({setup.ffmpeg, setup.log, setup.probe_time_limit}, video));
  log(setup.log, "Camera: " + caption.camera_name + ", Date: " + caption.date + ", Time: " +
                     caption.time + ", GMT Offset: " + std::to_string(caption.gmt_offset));
  std::string filter = build_overlay_filter({setup.log, setup.fonts}, caption.camera_name,
                                            caption.date, caption.time);
  if (!create_output_folder(setup, out.folder)) {
    ++progress.failed;
    return FileOutcome::failed;
  }
  return encode(setup, video, out, filter, start, progress);
}

}  // namespace marquill
