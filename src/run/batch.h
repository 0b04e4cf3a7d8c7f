#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "platform/os.h"
#include "run/file_job.h"
#include "run/progress_display.h"

namespace marquill {

using FileJobRunner =
    std::function<std::optional<FileOutcome>(const std::filesystem::path&, ProgressData&)>;

// What a run needs: the log, the system's name rules, the folder scanned when no selection is
// given, the file job, the progress display and a clock. Tests replace any of them.
struct BatchSetup {
  const LogTarget& log;
  Os os = host_os();
  std::filesystem::path default_folder;
  FileJobRunner process_file;
  ProgressDisplay& display;
  std::function<double()> seconds_now;
};

// The pieces of a comma-separated selection, trimmed, without the empty ones.
std::vector<std::string> split_selection(std::string_view argument);

// Every video below the folder, at any depth, by the system's name rules, in the walk's order.
std::vector<std::filesystem::path> videos_in_folder(const std::filesystem::path& folder, Os os);

// The run over the command line's selection: each video through the file job, progress shown,
// and a summary at the end. args holds every argument, the program's own path first.
void run_batch(const BatchSetup& setup, const std::vector<std::string>& args);

}  // namespace marquill
