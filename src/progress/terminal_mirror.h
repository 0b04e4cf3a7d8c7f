#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/status_line.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host_conventions.h"
#include "run/progress_display.h"

namespace marquill {

inline constexpr std::string_view kProgressFile = "/tmp/marquill_progress.txt";

// What the mirror needs: where the progress file is, the user's own folder for it when the shared
// one cannot be used, and the program that opens a terminal showing it (the AppleScript runner
// on macOS, a terminal emulator in a Linux desktop session; empty when there is none, and then
// only the file is written).
// The completion report's name for where the copies go when each lies beside its source.
inline constexpr std::string_view kCopiesBesideSources = "with_overlay/";

struct MirrorSetup {
  const LogTarget& log;
  Desktop desktop = Desktop::none;
  std::filesystem::path progress_file{std::string(kProgressFile)};
  std::filesystem::path private_folder{};
  std::uint64_t run_number = process_number();
  std::filesystem::path osascript{};
  std::filesystem::path terminal{};
  std::function<void(std::chrono::milliseconds)> sleep{};
  std::function<double()> seconds_now = steady_seconds;
  // Where the status lines of the videos in flight are drawn; none when nothing.
  StatusLine* status_line = nullptr;
  // Where the copies go, as the completion report names it.
  std::string saved_to{kCopiesBesideSources};
};

MirrorSetup host_mirror_setup(const LogTarget& log, Desktop desktop,
                              const std::filesystem::path& private_folder);

// The report before a video and while it is encoded: its position, how far its encode has got,
// a 50-character bar of the videos done, the tallies and the estimate.
std::string progress_report(int position, int total, std::string_view name,
                            const ProgressData& tallies, std::string_view estimate,
                            int current_percent = 0);

// The same report with several videos in flight: position is the last one started, and the
// current-video line lists each of them with its percentage, one a line. With one video it is
// the report above.
std::string progress_report(int position, int total, const std::vector<VideoProgress>& videos,
                            const ProgressData& tallies, std::string_view estimate);

// The report at the end of the run, or of a stopped run ("STOPPED"), ended by the marker that
// stops the watching terminal; saved_to names where the copies went.
std::string completion_report(const ProgressData& tallies, double total_seconds,
                              std::string_view saved_to = kCopiesBesideSources);

// The shell loop that shows the progress file twice a second until the end marker appears or
// the file is gone.
std::string watcher_loop(const std::filesystem::path& progress_file);

class TerminalMirror : public ProgressDisplay {
 public:
  explicit TerminalMirror(MirrorSetup setup);

  void begin(int total) override;
  void before_file(int position, int total, const std::string& name,
                   const ProgressData& tallies) override;
  void in_flight(const std::vector<VideoProgress>& videos, const ProgressData& tallies) override;
  void watching(const WatchView& view) override;
  void finish(const ProgressData& tallies, double total_seconds) override;

 private:
  ClaimedFile claim_progress_file() const;
  void write_report(std::string_view report);
  bool start_watcher() const;
  void close_watcher() const;
  void remove_numbered_file() const;

  // What the report before the last video started showed, for rewriting it with the progress of
  // the videos in flight.
  struct Current {
    int position = 0;
    int total = 0;
    std::vector<VideoProgress> videos;
    ProgressData tallies;
  };

  void write_current();

  MirrorSetup setup_;
  // The run's own progress file, claimed when the run begins.
  std::optional<ClaimedFile> file_;
  bool unwritable_reported_ = false;
  bool watching_ = false;
  Current current_;
  double last_write_ = 0;
  std::string waiting_line_;  // while watching: what waits to settle
};

}  // namespace marquill
