#include "progress/terminal_mirror.h"

#include "core/minutes_and_seconds.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "platform/applescript.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace marquill {

namespace {

constexpr std::size_t kWidth = 60;
constexpr int kBarLength = 50;
constexpr std::string_view kEndMarker = "__EXIT__";
constexpr auto kSettleTime = std::chrono::seconds(1);

std::string rule() {
  return std::string(kWidth, '=') + "\n";
}

// The title centred in the report's width; an odd space goes to the right.
std::string title_block(std::string_view title) {
  const std::size_t padding = kWidth - std::min(title.size(), kWidth);
  return "\n\n\n" + rule() + std::string(padding / 2, ' ') + std::string(title) +
         std::string(padding - padding / 2, ' ') + "\n" + rule() + "\n";
}

std::string bar(int done, int total) {
  const int filled = total > 0 ? kBarLength * done / total : 0;
  return std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(kBarLength - filled), '-');
}

std::string tell_terminal(std::string_view command) {
  return "tell application \"Terminal\" to " + std::string(command);
}

// "marquill_progress.txt" becomes "marquill_progress-4711.txt".
std::filesystem::path numbered(const std::filesystem::path& file, std::uint64_t number) {
  std::filesystem::path name = file.stem();
  name += concatenated({"-", std::to_string(number)});
  name += file.extension();
  return file.parent_path() / name;
}

// Whole percent, cut toward zero; a share given as a whole percent over 100 reads back as it was.
int percent_of(const VideoProgress& video) {
  return static_cast<int>(video.fraction * 100 + 1e-9);
}

// The path in single quotes, each quote in it closed, escaped and opened again: the progress
// file may lie in the user's own folder, whose path may hold spaces or any other character.
std::string shell_quoted(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path_to_utf8(path)) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

MirrorSetup host_mirror_setup(const LogTarget& log, Desktop desktop,
                              const std::filesystem::path& private_folder) {
  MirrorSetup setup{.log = log, .desktop = desktop, .private_folder = private_folder};
  setup.osascript = applescript_runner(desktop);
  setup.terminal = desktop_program(desktop, "x-terminal-emulator");
  setup.sleep = [](std::chrono::milliseconds time) { sleep_unless_stopped(time); };
  return setup;
}

std::string progress_report(int position, int total, std::string_view name,
                            const ProgressData& tallies, std::string_view estimate,
                            int current_percent) {
  return progress_report(position, total, {{std::string(name), current_percent / 100.0, {}, {}}},
                         tallies, estimate);
}

std::string progress_report(int position, int total, const std::vector<VideoProgress>& videos,
                            const ProgressData& tallies, std::string_view estimate) {
  const int done = tallies.success + tallies.skipped + tallies.failed;
  const int percent = total > 0 ? done * 100 / total : 0;
  std::string report = title_block("MARQUILL PROGRESS");
  report += "  Processing file " + std::to_string(position) + " of " + std::to_string(total) + "\n";
  if (videos.size() == 1) {
    report += "  Current file: " + std::to_string(percent_of(videos.front())) + "%\n\n";
    report += "  Current: " + shown_safely(videos.front().name) + "\n\n";
  } else {
    report += "  Current files: " + std::to_string(videos.size()) + " at once\n\n";
    std::string_view lead = "  Current: ";
    for (const VideoProgress& video : videos) {
      report += std::string(lead) + shown_safely(video.name) + " (" +
                std::to_string(percent_of(video)) + "%)\n";
      lead = "           ";
    }
    report += "\n";
  }
  report += "  " + bar(done, total) + " " + std::to_string(percent) + "%\n\n";
  report += "  [  OK  ] Completed: " + std::to_string(tallies.success) + "\n";
  report += "  [ SKIP ] Skipped:   " + std::to_string(tallies.skipped) + "\n";
  report += "  [ FAIL ] Failed:    " + std::to_string(tallies.failed) + "\n\n";
  if (!estimate.empty()) {
    report += "  [ETA] Estimated time remaining: " + std::string(estimate) + "\n";
  }
  report += "\n";
  return report;
}

// A stopped run's counts are of the videos done before the stop; none of them calls the run
// complete, and the videos left are the next run's.
std::string stopped_report(const ProgressData& tallies, double total_seconds) {
  std::string report = title_block("STOPPED");
  report += "  [  OK  ] Completed: " + std::to_string(tallies.success) + "\n";
  report += "  [ SKIP ] Skipped:   " + std::to_string(tallies.skipped) + "\n";
  report += "  [ FAIL ] Failed:    " + std::to_string(tallies.failed) + "\n\n";
  report += "  Stopped after: " + minutes_and_seconds(total_seconds) + "\n\n\n";
  report += kEndMarker;
  return report;
}

std::string completion_report(const ProgressData& tallies, double total_seconds,
                              std::string_view saved_to) {
  if (tallies.stopped) return stopped_report(tallies, total_seconds);
  std::string report = title_block("COMPLETE!");
  report += "  [  OK  ] Successfully processed: " + std::to_string(tallies.success) + "\n";
  report += "  [ SKIP ] Skipped (already done): " + std::to_string(tallies.skipped) + "\n";
  report += "  [ FAIL ] Failed: " + std::to_string(tallies.failed) + "\n\n";
  if (!tallies.skipped_files.empty()) {
    report += "  Previously processed files:\n";
    for (const std::string& name : tallies.skipped_files)
      report += "    \xE2\x80\xA2 " + shown_safely(name) + "\n";
    report += "\n";
  }
  report += "  Total time: " + minutes_and_seconds(total_seconds) + "\n\n";
  report += "  Output files saved to: " + shown_safely(saved_to) + "\n\n\n";
  report += kEndMarker;
  return report;
}

// The file exists before the watcher starts, so a file that has gone means its run has ended;
// that run may have removed it before a slow watcher saw the end marker.
std::string watcher_loop(const std::filesystem::path& progress_file) {
  const std::string file = shell_quoted(progress_file);
  return "clear && while true; do clear; cat " + file +
         " 2>/dev/null || echo \"Starting...\"; if grep -q " + std::string(kEndMarker) + " " +
         file + " 2>/dev/null || [ ! -e " + file + " ]; then exit; fi; sleep 0.5; done";
}

TerminalMirror::TerminalMirror(MirrorSetup setup) : setup_(std::move(setup)) {}

// The watchers look at the shared name first. While another live run holds it, this run takes a
// name of its own beside it; a name that is a link, or another user's file, is not written at
// all, and the run's report goes to the user's own folder instead.
ClaimedFile TerminalMirror::claim_progress_file() const {
  const std::filesystem::path& shared = setup_.progress_file;
  ClaimedFile file = ClaimedFile::claim(shared);
  if (file.state() == ClaimedFile::State::taken) {
    file = ClaimedFile::claim(numbered(shared, setup_.run_number));
    if (file.state() == ClaimedFile::State::held) {
      log(setup_.log, "Another run shows its progress in " + path_to_utf8(shared) +
                          "; this run's is in " + path_to_utf8(file.path()));
    }
  }
  if (file.state() != ClaimedFile::State::refused || setup_.private_folder.empty()) return file;
  const std::string reason = file.error().message();
  std::error_code ignored;
  std::filesystem::create_directories(setup_.private_folder, ignored);
  const std::filesystem::path own = setup_.private_folder / shared.filename();
  ClaimedFile private_file = ClaimedFile::claim(own);
  if (private_file.state() == ClaimedFile::State::taken) {
    private_file = ClaimedFile::claim(numbered(own, setup_.run_number));
  }
  log(setup_.log, "WARNING: " + path_to_utf8(file.path()) + " cannot be used (" + reason +
                      "); progress goes to " + path_to_utf8(private_file.path()) + " instead");
  return private_file;
}

void TerminalMirror::begin(int) {
  file_ = claim_progress_file();
  // A file left by an earlier run still holds the end marker, which would end the new watcher
  // at once; a report without it stands there until the first real one.
  write_report(title_block("MARQUILL PROGRESS") + "  Starting...\n");
  // A run already stopping opens no window that would only show its end.
  watching_ = !stop_reason() && start_watcher();
  if (watching_) setup_.sleep(kSettleTime);
}

void TerminalMirror::before_file(int position, int total, const std::string& name,
                                 const ProgressData& tallies) {
  std::vector<VideoProgress> videos = std::move(current_.videos);
  videos.push_back({name, 0, {}, {}});
  current_ = {position, total, std::move(videos), tallies};
  write_current();
}

// A terminal's status lines follow every change. In the file a video that starts or ends is
// shown at once; a change of percentage only once a second at most: the watcher shows the file
// twice a second anyway.
void TerminalMirror::in_flight(const std::vector<VideoProgress>& videos,
                               const ProgressData& tallies) {
  if (setup_.status_line) {
    std::string lines = video_status_lines(videos);
    if (!waiting_line_.empty()) lines += (lines.empty() ? "" : "\n") + waiting_line_;
    setup_.status_line->show(lines);
  }
  const auto names = [](const std::vector<VideoProgress>& list) {
    std::vector<std::string_view> shown;
    for (const VideoProgress& video : list) shown.push_back(video.name);
    return shown;
  };
  const auto percents = [](const std::vector<VideoProgress>& list) {
    std::vector<int> shown;
    for (const VideoProgress& video : list) shown.push_back(percent_of(video));
    return shown;
  };
  const bool same_videos = names(videos) == names(current_.videos);
  const bool same_percents = same_videos && percents(videos) == percents(current_.videos);
  const bool same_tallies = tallies.success == current_.tallies.success &&
                            tallies.skipped == current_.tallies.skipped &&
                            tallies.failed == current_.tallies.failed;
  current_.tallies = tallies;
  if (videos.empty()) current_.videos.clear();
  if ((same_percents && same_tallies) || videos.empty()) return;
  if (same_videos && same_tallies && setup_.seconds_now() - last_write_ < 1.0) return;
  current_.videos = videos;
  write_current();
}

// Shown on the status lines with the next in_flight, which always follows.
void TerminalMirror::watching(const WatchView& view) {
  waiting_line_.clear();
  if (view.waiting.empty()) return;
  waiting_line_ = "Waiting to settle: ";
  for (std::size_t i = 0; i < view.waiting.size(); ++i) {
    waiting_line_ += (i == 0 ? "" : ", ") + view.waiting[i];
  }
}

void TerminalMirror::write_current() {
  write_report(progress_report(current_.position, current_.total, current_.videos, current_.tallies,
                               current_.tallies.est_time));
  last_write_ = setup_.seconds_now();
}

void TerminalMirror::finish(const ProgressData& tallies, double total_seconds) {
  write_report(completion_report(tallies, total_seconds, setup_.saved_to));
  if (watching_) {
    setup_.sleep(kSettleTime);
    close_watcher();
  }
  remove_numbered_file();
}

// Written through the claimed file, never reopened by name. A file that could not be claimed is
// reported once.
void TerminalMirror::write_report(std::string_view report) {
  if (!file_ || unwritable_reported_) return;
  const bool held = file_->state() == ClaimedFile::State::held;
  const Error error = held ? file_->replace(report) : file_->error();
  if (!error) return;
  log(setup_.log,
      "WARNING: Could not write " + path_to_utf8(file_->path()) + ": " + error.message());
  unwritable_reported_ = !held;
}

// A name of the run's own would otherwise pile up in /tmp, one per run that found the shared name
// held. The shared name stays, ended by the marker, since the watchers look for it.
void TerminalMirror::remove_numbered_file() const {
  if (!file_ || file_->state() != ClaimedFile::State::held ||
      file_->path().filename() != numbered(setup_.progress_file, setup_.run_number).filename()) {
    return;
  }
  if (const Error error = file_->remove()) {
    log(setup_.log,
        "WARNING: Could not remove " + path_to_utf8(file_->path()) + ": " + error.message());
  }
}

// The watcher runs on its own beside the program and is never waited for. Without one there is
// nothing to wait for either, so the run does not pause for it.
bool TerminalMirror::start_watcher() const {
  std::vector<std::string> argv;
  if (setup_.desktop == Desktop::applescript && !setup_.osascript.empty()) {
    argv = {path_to_utf8(setup_.osascript), "-e",
            tell_terminal("do script \"" + applescript_string(watcher_loop(file_->path())) + "\""),
            "-e", tell_terminal("activate")};
  } else if (setup_.desktop == Desktop::freedesktop && !setup_.terminal.empty()) {
    argv = {path_to_utf8(setup_.terminal), "-e", "sh", "-c", watcher_loop(file_->path())};
  } else {
    return false;
  }
  Expected<ChildProcess> started = ChildProcess::start(argv, {});
  if (!started) {
    log(setup_.log, "WARNING: Could not open the progress window: " + started.error().message());
    return false;
  }
  started->detach();
  return true;
}

// A Linux terminal closes by itself when its loop ends; Terminal on macOS keeps the window.
// Closing it is tidying up, so a run that is stopping still does it, for a few seconds at most;
// its error output is piped only so that the time limit can cut it off.
void TerminalMirror::close_watcher() const {
  if (setup_.desktop != Desktop::applescript) return;
  std::vector<std::string> argv = {
      path_to_utf8(setup_.osascript), "-e",
      tell_terminal("close (every window whose name contains \"" +
                    applescript_string(path_to_utf8(file_->path())) + "\")")};
  run_to_end(argv, {.out = ChildStream::discard, .err = ChildStream::pipe, .ends_on_stop = false},
             {}, {}, std::chrono::seconds(5));
}

}  // namespace marquill
