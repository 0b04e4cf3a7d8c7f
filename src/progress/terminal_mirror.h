#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "platform/os.h"
#include "run/progress_display.h"

namespace marquill {

inline constexpr std::string_view kProgressFile = "/tmp/marquill_progress.txt";

// What the mirror needs: where the progress file is, and the program that opens a terminal
// showing it (the AppleScript runner on macOS, a terminal emulator in a Linux desktop session;
// empty when there is none, and then only the file is written).
struct MirrorSetup {
  const LogTarget& log;
  Os os = host_os();
  std::filesystem::path progress_file{std::string(kProgressFile)};
  std::filesystem::path osascript{};
  std::filesystem::path terminal{};
  std::function<void(std::chrono::milliseconds)> sleep{};
};

MirrorSetup host_mirror_setup(const LogTarget& log);

// The report before a video: its position, a 50-character bar of the videos done, the tallies
// and the estimate.
std::string progress_report(int position, int total, std::string_view name,
                            const ProgressData& tallies, std::string_view estimate);

// The report at the end of the run, ended by the marker that stops the watching terminal.
std::string completion_report(const ProgressData& tallies, double total_seconds);

// The shell loop that shows the progress file twice a second until the end marker appears.
std::string watcher_loop(const std::filesystem::path& progress_file);

class TerminalMirror : public ProgressDisplay {
 public:
  explicit TerminalMirror(MirrorSetup setup);

  void begin(int total) override;
  bool stop_requested() override { return false; }
  void before_file(int position, int total, const std::string& name, const ProgressData& tallies,
                   const std::string& estimate, double elapsed_seconds) override;
  void file_succeeded(double) override {}
  void finish(const ProgressData& tallies, double total_seconds) override;

 private:
  void write_report(std::string_view report) const;
  bool start_watcher() const;
  void close_watcher() const;

  MirrorSetup setup_;
  bool watching_ = false;
};

}  // namespace marquill
