#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/log.h"
#include "core/progress_data.h"
#include "platform/dialog.h"
#include "platform/os.h"
#include "run/video_progress.h"

namespace marquill {

// interrupted: the user asked the program to end while the video was worked on; it is counted
// nowhere and its next run starts it again.
enum class FileOutcome { success, skipped, failed, interrupted };

// What the file job needs from the run. Tests set the system, the fonts, the dialogs and the
// clock.
struct JobSetup {
  std::filesystem::path ffmpeg;
  const LogTarget& log;
  Os os = host_os();
  std::vector<std::filesystem::path> fonts;
  std::vector<std::filesystem::path> fallback_fonts{};
  DialogSetup dialogs{};
  std::chrono::milliseconds probe_time_limit{std::chrono::seconds(15)};
  std::function<void(const VideoProgress&)> on_progress{};
  std::function<double()> seconds_now = [] {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  };
};

// Takes one source video to its captioned copy and counts the outcome into the tallies. A
// video whose output folder cannot be created has failed like any other.
FileOutcome process(const JobSetup& setup, const std::filesystem::path& video,
                    ProgressData& progress);

}  // namespace marquill
