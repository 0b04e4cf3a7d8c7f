#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/log.h"
#include "core/output_naming.h"
#include "encode/encode.h"
#include "overlay/font_choice.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "run/captions_csv.h"
#include "run/disk_guard.h"
#include "run/encoder_choice.h"
#include "run/made_folders.h"
#include "run/verdict.h"
#include "run/video_progress.h"

namespace marquill {

// interrupted: the user asked the program to end while the video was worked on; it is counted
// nowhere and its next run starts it again.
enum class FileOutcome { success, skipped, failed, interrupted };

// What became of one video, as the batch counts it.
struct FileResult {
  FileOutcome outcome = FileOutcome::failed;
  // A success whose caption holds only the defaults: no camera record was found.
  bool without_camera_data = false;
  // A failure for want of room where the copy goes: the guess did not fit, or the encode ran out
  // of space. Every later copy there would meet the same, so the run stops.
  std::optional<SpaceShortfall> out_of_space{};
  // What the source's boxes decided, where the job got as far as reading them.
  std::optional<Verdict> verdict{};
  bool operator==(const FileResult&) const = default;
};

// What the file job needs from the run. Tests set the path separator, the fonts, the dialogs and
// the clock.
struct JobSetup {
  std::filesystem::path ffmpeg;
  const LogTarget& log;
  char separator = '/';  // in the output path that a skip names
  CaptionFonts fonts{};  // found once for the run
  DialogSetup dialogs{};
  std::chrono::milliseconds probe_time_limit{std::chrono::seconds(15)};
  std::function<void(const VideoProgress&)> on_progress{};
  // Shared by the run's videos, also when copies of this record are made for workers.
  std::shared_ptr<OnceNotes> notes = std::make_shared<OnceNotes>();
  std::optional<int> encoder_threads{};   // FFmpeg's own choice when nothing
  CopySize size = CopySize::quality;      // --size source: no copy bigger than its source
  std::function<void()> on_encode_end{};  // as soon as the video's FFmpeg has ended
  // Shared by the run's videos, as the notes are.
  std::shared_ptr<DiskGuard> disk_guard = std::make_shared<DiskGuard>();
  // Shared by the run's videos, as the notes are.
  std::shared_ptr<MadeFolders> made_folders = std::make_shared<MadeFolders>();
  std::shared_ptr<FfmpegVersion> ffmpeg_version = std::make_shared<FfmpegVersion>(ffmpeg);
  std::function<double()> seconds_now = steady_seconds;
  // Shared by the run's videos: the encoder their copies are made with.
  std::shared_ptr<EncoderChoice> encoder = std::make_shared<EncoderChoice>();
};

// Takes one source video to its captioned copy at out, and adds a row for it to the record table
// of the copy's folder. A video whose output folder cannot be created has failed like any other.
FileResult process(const JobSetup& setup, const std::filesystem::path& video,
                   const OutputPlace& out);

}  // namespace marquill
