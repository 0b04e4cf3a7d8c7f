#include "run/file_job.h"

#include <cstdio>

#include "metadata/stream_extraction.h"
#include "overlay/overlay_filter.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "run/output_naming.h"
#include "run/utf8_text.h"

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
                      {"Permission Error", "", "Cannot create output folder:", shown, "",
                       "Please check folder permissions."});
  } else {
    log(setup.log, "ERROR: Failed to create directory " + shown + ": " + error.message());
    show_error_dialog(setup.dialogs, kDialogTitle,
                      {"Error Creating Folder", "", error.message(), "",
                       "Cannot create output folder at:", shown});
  }
  return false;
}

std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

std::string one_decimal(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

struct EncodeResult {
  bool started = false;
  std::string start_error;
  int status = -1;
  std::string errors;  // FFmpeg's standard error, as it wrote it
};

EncodeResult run_encode(const std::vector<std::string>& args) {
  EncodeResult result;
  auto child =
      ChildProcess::start(args, {ChildStream::discard, ChildStream::pipe}, result.start_error);
  if (!child) return result;
  result.started = true;
  child->drain(
      {},
      [&](std::span<const std::uint8_t> bytes) {
        result.errors.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      std::nullopt);
  result.status = child->wait();
  return result;
}

FileOutcome count_failure(ProgressData& progress) {
  ++progress.failed;
  return FileOutcome::failed;
}

// FFmpeg writes to a name that no run takes for a source or for a finished copy, and the file
// gets its real name only once FFmpeg has succeeded: a failed or interrupted encode must not
// leave a file that the next run would skip as done.
FileOutcome encode(const JobSetup& setup, const fs::path& video, const OutputPlace& out,
                   const std::string& filter, double start, ProgressData& progress) {
  fs::path partial = out.file;
  partial += ".part";
  const std::vector<std::string> args = {path_to_utf8(setup.ffmpeg),
                                         "-i",
                                         path_to_utf8(video),
                                         "-vf",
                                         filter,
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
                                         path_to_utf8(partial)};
  log(setup.log, "FFmpeg command: " + joined(args));
  log(setup.log, "Video filter: " + filter);

  EncodeResult result = run_encode(args);
  std::error_code error;
  if (!result.started) {
    log(setup.log, "ERROR: Could not start FFmpeg (" + path_to_utf8(setup.ffmpeg) +
                       "): " + result.start_error);
    return count_failure(progress);
  }
  if (result.status != 0) {
    fs::remove(partial, error);
    log(setup.log, "FFmpeg error (full output):");
    log(setup.log, drop_invalid_utf8(result.errors));
    return count_failure(progress);
  }
  fs::rename(partial, out.file, error);
  if (error) {
    log(setup.log, "ERROR: Could not rename " + path_to_utf8(partial) + " to " +
                       path_to_utf8(out.file) + ": " + error.message());
    fs::remove(partial, error);
    return count_failure(progress);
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
  SeiInfo caption =
      caption_values(extract_sei_info({setup.ffmpeg, setup.log, setup.probe_time_limit}, video));
  log(setup.log, "Camera: " + caption.camera_name + ", Date: " + caption.date + ", Time: " +
                     caption.time + ", GMT Offset: " + std::to_string(caption.gmt_offset));
  std::string filter = build_overlay_filter({setup.log, setup.fonts}, caption.camera_name,
                                            caption.date, caption.time);
  if (!create_output_folder(setup, out.folder)) return std::nullopt;
  return encode(setup, video, out, filter, start, progress);
}

}  // namespace marquill
