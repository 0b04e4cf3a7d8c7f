#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "platform/dialog.h"
#include "platform/host_conventions.h"
#include "run/file_job.h"
#include "run/progress_display.h"

namespace marquill {

using FileJobRunner = std::function<FileResult(const std::filesystem::path&)>;

// What a run needs: the log, the system's conventions, the folder scanned when no selection is
// given, FFmpeg (its file checked before the first video; whether it runs, after the first video
// that failed), the dialogs, the file job, the progress display and a clock. Tests replace any
// of them.
struct BatchSetup {
  const LogTarget& log;
  const HostConventions& host;
  std::filesystem::path default_folder;
  std::filesystem::path ffmpeg;
  DialogSetup dialogs{};
  FileJobRunner process_file;
  ProgressDisplay& display;
  std::function<double()> seconds_now;
};

// How many commas a name in a selection may hold and still be found piece by piece; an
// argument that names a path as a whole is taken whole, whatever it holds.
inline constexpr std::size_t kMostCommasInAName = 16;

// The pieces of a comma-separated selection, where a run of pieces that names an existing path
// with the commas between them is one piece: the whole argument first, then from each piece on
// the longest such run. Trimmed, without the empty ones.
std::vector<std::string> selection_pieces(
    std::string_view argument, const std::function<bool(const std::string&)>& names_a_path);

// Every video below the folder, at any depth, in the walk's order: files whose names end in .mp4
// in any case, apart from macOS's ._ companions; those and folders so named are counted in one
// log line. A folder that cannot be read is logged as a warning and the walk goes on with the
// rest.
std::vector<std::filesystem::path> videos_in_folder(const LogTarget& log,
                                                    const std::filesystem::path& folder);

// The tallies after one more video.
void count(const FileResult& result, const std::string& name, ProgressData& tallies);

// The estimate after the video at position (from 1) of total: the videos after it at the mean of
// the successes' times; nothing when none follows or none has succeeded.
std::optional<double> seconds_remaining(const std::vector<double>& success_seconds, int position,
                                        int total);

// The run over the selections (each a comma-separated list; none means the default folder):
// each video through the file job, progress shown, and a summary at the end. args holds every
// argument, the program's own path first, for the log. Returns the process's exit status.
int run_batch(const BatchSetup& setup, const std::vector<std::string>& args,
              const std::vector<std::string>& selections);

}  // namespace marquill
