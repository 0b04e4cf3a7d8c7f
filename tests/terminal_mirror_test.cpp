#include "progress/terminal_mirror.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/applescript.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::TempDir;

const std::string kRule(60, '=');

ProgressData tallies(int success, int skipped, int failed, std::vector<std::string> names = {}) {
  return {success, skipped, failed, "", std::move(names), {}};
}

TEST(ProgressReport, ShowsPositionBarTalliesAndEstimate) {
  struct Case {
    const char* what;
    int position, total;
    ProgressData tallies;
    std::string estimate;
    std::string bar_line, estimate_lines;
  };
  const Case cases[] = {
      {"before the first video", 1, 4, tallies(0, 0, 0), "", "  " + std::string(50, '-') + " 0%",
       "\n"},
      {"third of four after two successes", 3, 4, tallies(2, 0, 0), "1m 5s",
       "  " + std::string(25, '#') + std::string(25, '-') + " 50%",
       "  [ETA] Estimated time remaining: 1m 5s\n\n"},
      {"a third done", 2, 3, tallies(0, 1, 0), "",
       "  " + std::string(16, '#') + std::string(34, '-') + " 33%", "\n"},
  };
  for (const Case& c : cases) {
    const ProgressData& t = c.tallies;
    const std::string expected =
        "\n\n\n" + kRule + "\n" + std::string(21, ' ') + "MARQUILL PROGRESS" +
        std::string(22, ' ') + "\n" + kRule + "\n\n" + "  Processing file " +
        std::to_string(c.position) + " of " + std::to_string(c.total) + "\n" +
        "  Current file: 0%\n\n" + "  Current: Cam 1.mp4\n\n" + c.bar_line + "\n\n" +
        "  [  OK  ] Completed: " + std::to_string(t.success) + "\n" +
        "  [ SKIP ] Skipped:   " + std::to_string(t.skipped) + "\n" +
        "  [ FAIL ] Failed:    " + std::to_string(t.failed) + "\n\n" + c.estimate_lines;
    EXPECT_EQ(progress_report(c.position, c.total, "Cam 1.mp4", t, c.estimate), expected) << c.what;
  }
}

// The file is shown by a terminal: a name must not be able to drive it or add a line.
TEST(ProgressReport, NamesAreShownWithoutControlCharacters) {
  const std::string name = "a\x1b[2J\nb.mp4";
  const std::string report = progress_report(1, 2, name, tallies(0, 0, 0), "");
  EXPECT_NE(report.find("  Current: a?[2J?b.mp4\n"), std::string::npos) << report;
  const std::string done = completion_report(tallies(0, 1, 0, {name}), 1);
  EXPECT_NE(done.find("    \xE2\x80\xA2 a?[2J?b.mp4\n"), std::string::npos) << done;
}

TEST(CompletionReport, EndsWithTheMarkerAndListsSkippedNames) {
  const std::string head = "\n\n\n" + kRule + "\n" + std::string(25, ' ') + "COMPLETE!" +
                           std::string(26, ' ') + "\n" + kRule + "\n\n";
  EXPECT_EQ(completion_report(tallies(1, 2, 0, {"a.mp4", "b.mp4"}), 75.9),
            head +
                "  [  OK  ] Successfully processed: 1\n"
                "  [ SKIP ] Skipped (already done): 2\n"
                "  [ FAIL ] Failed: 0\n\n"
                "  Previously processed files:\n"
                "    \xE2\x80\xA2 a.mp4\n"
                "    \xE2\x80\xA2 b.mp4\n\n"
                "  Total time: 1m 15s\n\n"
                "  Output files saved to: with_overlay/\n\n\n"
                "__EXIT__");
  EXPECT_EQ(completion_report(tallies(3, 0, 1), 59.99),
            head +
                "  [  OK  ] Successfully processed: 3\n"
                "  [ SKIP ] Skipped (already done): 0\n"
                "  [ FAIL ] Failed: 1\n\n"
                "  Total time: 0m 59s\n\n"
                "  Output files saved to: with_overlay/\n\n\n"
                "__EXIT__");
  EXPECT_TRUE(completion_report(tallies(1, 0, 0), 1, "/media/copies/")
                  .ends_with("  Output files saved to: /media/copies/\n\n\n__EXIT__"));
}

TEST(CompletionReport, StoppedRunSaysSoWithItsCounts) {
  ProgressData stopped = tallies(2, 1, 1, {"a.mp4"});
  stopped.stopped = true;
  const std::string head = "\n\n\n" + kRule + "\n" + std::string(26, ' ') + "STOPPED" +
                           std::string(27, ' ') + "\n" + kRule + "\n\n";
  EXPECT_EQ(completion_report(stopped, 61), head +
                                                "  [  OK  ] Completed: 2\n"
                                                "  [ SKIP ] Skipped:   1\n"
                                                "  [ FAIL ] Failed:    1\n\n"
                                                "  Stopped after: 1m 1s\n\n\n"
                                                "__EXIT__");
}

std::vector<std::string> recorded_calls(const fs::path& record) {
  std::ifstream in(record, std::ios::binary);
  std::vector<std::string> calls;
  for (std::string call; std::getline(in, call, '\n');) calls.push_back(call);
  return calls;
}

// A stand-in that appends one line per call, in one write: its arguments, each ended by "|".
fs::path recording_program(const TempDir& dir, const std::string& name) {
  testing::write_script(dir / name,
                        "line=$(printf '%s|' \"$@\"); printf '%s\\n' \"$line\" >> \"$0.calls\"");
  return dir / name;
}

// The calls recorded so far once there are as many as expected: a watcher is left to run on its
// own, so its record may come a little later, and after a call made later.
std::vector<std::string> calls_once_there(const fs::path& record, std::size_t count) {
  std::vector<std::string> calls;
  for (int tries = 0; tries < 500 && (calls = recorded_calls(record)).size() < count; ++tries) {
    std::this_thread::sleep_for(10ms);
  }
  std::sort(calls.begin(), calls.end());
  return calls;
}

class Mirror : public ::testing::Test {
 protected:
  TempDir dir;
  CapturedLog captured;
  std::vector<std::chrono::milliseconds> sleeps;
  MirrorSetup setup{.log = captured.target,
                    .desktop = Desktop::freedesktop,
                    .progress_file = dir / "progress.txt",
                    .sleep = [this](std::chrono::milliseconds time) { sleeps.push_back(time); }};

  void run_one_video(TerminalMirror& mirror) {
    mirror.begin(1);
    mirror.before_file(1, 1, "a.mp4", tallies(0, 0, 0));
    mirror.finish(tallies(1, 0, 0), 3.0);
  }
};

TEST_F(Mirror, MacWatcherIsOpenedAndClosedThroughOsascript) {
  setup.desktop = Desktop::applescript;
  setup.osascript = recording_program(dir, "osascript");
  // An earlier run's completion report must not end the new watcher at once.
  std::ofstream(setup.progress_file) << completion_report(tallies(1, 0, 0), 1.0);
  TerminalMirror mirror(setup);
  mirror.begin(1);
  EXPECT_EQ(testing::read_file(setup.progress_file).find("__EXIT__"), std::string::npos);
  mirror.before_file(1, 1, "a.mp4", tallies(0, 0, 0));
  mirror.finish(tallies(1, 0, 0), 3.0);

  const std::string file = setup.progress_file.string();
  EXPECT_EQ(calls_once_there(dir / "osascript.calls", 2),
            (std::vector<std::string>{
                "-e|tell application \"Terminal\" to close (every window whose name contains \"" +
                    file + "\")|",
                "-e|tell application \"Terminal\" to do script \"" +
                    applescript_string(watcher_loop(setup.progress_file)) +
                    "\"|-e|tell application \"Terminal\" to activate|"}));
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s, 1s}));
  EXPECT_EQ(testing::read_file(setup.progress_file), completion_report(tallies(1, 0, 0), 3.0));
}

TEST_F(Mirror, LinuxDesktopWatcherRunsTheSameLoopInATerminal) {
  setup.terminal = recording_program(dir, "x-terminal-emulator");
  TerminalMirror mirror(setup);
  run_one_video(mirror);
  EXPECT_EQ(calls_once_there(dir / "x-terminal-emulator.calls", 1),
            std::vector<std::string>{"-e|sh|-c|" + watcher_loop(setup.progress_file) + "|"});
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1s, 1s}));
}

TEST_F(Mirror, CurrentFilesProgressIsRewrittenAtMostOnceASecond) {
  double now = 100;
  setup.seconds_now = [&now] { return now; };
  TerminalMirror mirror(setup);
  mirror.begin(2);
  mirror.before_file(2, 2, "b.mp4", ProgressData{1, 0, 0, "1m 0s", {}, {}});
  const auto shown = [&] { return testing::read_file(setup.progress_file); };
  const struct {
    double at;
    double fraction;
    int percent_shown;
  } steps[] = {{100.4, 0.2, 0}, {101.0, 0.25, 25}, {101.5, 0.5, 25}, {102.2, 0.75, 75}};
  for (const auto& step : steps) {
    now = step.at;
    mirror.in_flight({{"b.mp4", step.fraction, {}, {}}}, ProgressData{1, 0, 0, "1m 0s", {}, {}});
    EXPECT_EQ(shown(),
              progress_report(2, 2, "b.mp4", tallies(1, 0, 0), "1m 0s", step.percent_shown))
        << step.at;
  }
}

// With several videos in flight the current-video line lists each with its percentage, one a
// line, as the watcher's loop shows the file as it is; a video that ends is shown at once.
TEST_F(Mirror, EveryVideoInFlightIsListedWithItsPercentage) {
  double now = 100;
  setup.seconds_now = [&now] { return now; };
  TerminalMirror mirror(setup);
  mirror.begin(5);
  mirror.before_file(1, 5, "a.mp4", tallies(0, 0, 0));
  mirror.before_file(2, 5, "b.mp4", tallies(0, 0, 0));
  const std::string report = testing::read_file(setup.progress_file);
  EXPECT_NE(report.find("  Processing file 2 of 5\n  Current files: 2 at once\n\n"
                        "  Current: a.mp4 (0%)\n           b.mp4 (0%)\n\n"),
            std::string::npos)
      << report;
  now = 100.2;
  mirror.in_flight({{"b.mp4", 0.4, {}, {}}}, tallies(1, 0, 0));
  EXPECT_EQ(testing::read_file(setup.progress_file),
            progress_report(2, 5, "b.mp4", tallies(1, 0, 0), "", 40));
}

TEST_F(Mirror, WithoutAWatcherTheFileIsWrittenAndNothingWaits) {
  TerminalMirror mirror(setup);
  mirror.begin(2);
  mirror.before_file(1, 2, "a.mp4", tallies(0, 0, 0));
  EXPECT_EQ(testing::read_file(setup.progress_file),
            progress_report(1, 2, "a.mp4", tallies(0, 0, 0), ""));
  mirror.finish(tallies(2, 0, 0), 3.0);
  EXPECT_TRUE(testing::read_file(setup.progress_file).ends_with("\n\n\n__EXIT__"));
  EXPECT_TRUE(sleeps.empty());
  EXPECT_TRUE(captured.entries.empty());
}

TEST_F(Mirror, ProgressFileThatIsASymbolicLinkIsNotFollowed) {
  std::ofstream(dir / "victim.txt") << "keep me";
  fs::create_symlink(dir / "victim.txt", setup.progress_file);
  TerminalMirror mirror(setup);
  run_one_video(mirror);
  EXPECT_EQ(testing::read_file(dir / "victim.txt"), "keep me");
  ASSERT_FALSE(captured.entries.empty());
  EXPECT_TRUE(captured.entries.front().starts_with("WARNING: Could not write " +
                                                   setup.progress_file.string() + ": "));
}

TEST_F(Mirror, ProgressFileThatIsAFifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(setup.progress_file.c_str(), 0600), 0);
  TerminalMirror mirror(setup);
  run_one_video(mirror);
  ASSERT_FALSE(captured.entries.empty());
  EXPECT_TRUE(captured.entries.front().starts_with("WARNING: Could not write " +
                                                   setup.progress_file.string() + ": "));
}

// Two runs at once: the first keeps the name the watchers expect, the second takes one of its
// own, and each ends only its own file. The second's file goes once its watcher has had the
// time to read the end; the shared one stays for the watchers that expect it.
TEST_F(Mirror, SecondRunAtOnceGetsAProgressFileOfItsOwn) {
  const fs::path own = dir / "progress-4711.txt";
  std::vector<std::string> shown_to_watcher;
  MirrorSetup second_setup = setup;
  second_setup.run_number = 4711;
  second_setup.terminal = recording_program(dir, "x-terminal-emulator");
  second_setup.sleep = [&](std::chrono::milliseconds) {
    shown_to_watcher.push_back(testing::read_file(own));
  };
  TerminalMirror first(setup);
  TerminalMirror second(second_setup);
  first.begin(1);
  second.begin(1);
  EXPECT_EQ(captured.entries, std::vector<std::string>{"Another run shows its progress in " +
                                                       setup.progress_file.string() +
                                                       "; this run's is in " + own.string()});
  first.before_file(1, 1, "a.mp4", tallies(0, 0, 0));
  second.before_file(1, 1, "b.mp4", tallies(0, 0, 0));
  second.finish(tallies(0, 1, 0, {"b.mp4"}), 1.0);
  EXPECT_EQ(testing::read_file(setup.progress_file),
            progress_report(1, 1, "a.mp4", tallies(0, 0, 0), ""));
  first.finish(tallies(1, 0, 0), 2.0);
  EXPECT_EQ(testing::read_file(setup.progress_file), completion_report(tallies(1, 0, 0), 2.0));
  ASSERT_EQ(shown_to_watcher.size(), 2u);
  EXPECT_EQ(shown_to_watcher[1], completion_report(tallies(0, 1, 0, {"b.mp4"}), 1.0));
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(calls_once_there(dir / "x-terminal-emulator.calls", 1),
            std::vector<std::string>{"-e|sh|-c|" + watcher_loop(own) + "|"});
}

// Whatever has come to stand at the run's own name by the end is not the run's to remove.
TEST_F(Mirror, OwnNameTakenOverByAnotherFileIsLeftAlone) {
  TerminalMirror first(setup);
  first.begin(1);
  MirrorSetup second_setup = setup;
  second_setup.run_number = 4711;
  TerminalMirror second(second_setup);
  second.begin(1);
  const fs::path own = dir / "progress-4711.txt";
  fs::rename(own, dir / "moved.txt");
  std::ofstream(own) << "not the run's";
  second.finish(tallies(1, 0, 0), 1.0);
  EXPECT_EQ(testing::read_file(own), "not the run's");
  EXPECT_TRUE(testing::read_file(dir / "moved.txt").ends_with("__EXIT__"));
  ASSERT_EQ(captured.entries.size(), 2u);
  EXPECT_TRUE(captured.entries[1].starts_with("WARNING: Could not remove " + own.string()))
      << captured.entries[1];
}

// Status lines on a smart terminal 80 columns wide, the last ones drawn kept in the text.
StatusLine status_line_into(std::string& drawn) {
  return StatusLine({.smart = true,
                     .columns = [] { return std::size_t{80}; },
                     .write_text = [](std::string_view) {},
                     .write_status = [&drawn](std::string_view text) { drawn = text; },
                     .erase = [](std::size_t) {}});
}

// Every change of the videos in flight reaches the terminal's status lines, one line a video, even
// when the file is not rewritten.
TEST_F(Mirror, VideosInFlightAreTheTerminalsStatusLines) {
  std::string drawn;
  StatusLine status_line = status_line_into(drawn);
  setup.status_line = &status_line;
  TerminalMirror mirror(setup);
  mirror.begin(2);
  mirror.before_file(1, 2, "a.mp4", tallies(0, 0, 0));
  mirror.in_flight({{"a.mp4", 0.5, {}, {}}, {"b.mp4", 0.25, {}, {}}}, tallies(0, 0, 0));
  EXPECT_EQ(drawn, "\r" + video_status_lines({{"a.mp4", 0.5, {}, {}}, {"b.mp4", 0.25, {}, {}}}));
  EXPECT_EQ(status_line.lines_on_show(), 2u);
  mirror.in_flight({}, tallies(2, 0, 0));
  EXPECT_EQ(status_line.lines_on_show(), 0u);
}

// While a watch waits for recordings to settle, they are named on a status line of their own,
// below the videos in flight, and the line goes once none waits.
TEST_F(Mirror, RecordingsWaitingToSettleAreAStatusLineBelowTheVideos) {
  std::string drawn;
  StatusLine status_line = status_line_into(drawn);
  setup.status_line = &status_line;
  TerminalMirror mirror(setup);
  mirror.begin(0);
  mirror.watching({{"b.mp4", "c.mp4"}, ""});
  mirror.in_flight({}, tallies(0, 0, 0));
  EXPECT_EQ(drawn, "\rWaiting to settle: b.mp4, c.mp4");
  mirror.watching({{"c.mp4"}, "b_overlay.mp4"});
  mirror.in_flight({{"b.mp4", 0.5, {}, {}}}, tallies(0, 0, 0));
  EXPECT_EQ(drawn,
            "\r" + video_status_lines({{"b.mp4", 0.5, {}, {}}}) + "\nWaiting to settle: c.mp4");
  mirror.watching({{}, "b_overlay.mp4"});
  mirror.in_flight({}, tallies(1, 0, 0));
  EXPECT_EQ(status_line.lines_on_show(), 0u);
}

// The loop a watcher runs shows the file and ends by itself on the end marker, or once the file
// has gone even without it, so that a run removing its file early cannot leave a terminal waiting
// for ever. The file may lie in the user's own folder, whose path may hold spaces and quotes.
TEST(WatcherLoop, ShowsTheFileAndEndsOnTheEndMarkerOrOnceTheFileHasGone) {
  TempDir dir;
  const fs::path folders[] = {dir.path(), dir / "Jo's progress files", dir / "a \"b\" $HOME"};
  const struct {
    const char* content;  // nullptr: no file
  } cases[] = {{"  Current file: 50%\n__EXIT__"}, {nullptr}};
  for (const fs::path& folder : folders) {
    fs::create_directories(folder);
    const fs::path file = folder / "progress file.txt";
    for (const auto& c : cases) {
      if (c.content != nullptr) std::ofstream(file) << c.content;
      const testing::ProgramRun run = testing::run_program_in(
          dir.path(), {"TERM=xterm", "/usr/bin/timeout", "5", "/bin/sh", "-c", watcher_loop(file)});
      EXPECT_EQ(run.status, 0) << file << (c.content ? c.content : " no file") << run.err;
      if (c.content != nullptr) {
        EXPECT_NE(run.out.find("Current file: 50%"), std::string::npos) << file << run.out;
      }
      fs::remove(file);
    }
  }
}

// A link at the shared name, or a file another user made there first, never gets the report: it
// goes to the user's own folder, with one warning.
TEST_F(Mirror, SharedNameThatIsNotTheUsersOwnIsLeftForTheirOwnFolder) {
  std::ofstream(dir / "victim.txt") << "keep me";
  fs::create_symlink(dir / "victim.txt", setup.progress_file);
  setup.private_folder = dir / "mine";
  TerminalMirror mirror(setup);
  run_one_video(mirror);
  EXPECT_EQ(testing::read_file(dir / "victim.txt"), "keep me");
  ASSERT_EQ(captured.entries.size(), 1u);
  EXPECT_TRUE(captured.entries[0].starts_with("WARNING: " + setup.progress_file.string() +
                                              " cannot be used ("));
  EXPECT_TRUE(captured.entries[0].ends_with("); progress goes to " +
                                            (dir / "mine" / "progress.txt").string() + " instead"));
  EXPECT_TRUE(testing::read_file(dir / "mine" / "progress.txt").ends_with("__EXIT__"));

  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  fs::remove(setup.progress_file);
  std::ofstream(setup.progress_file) << "theirs";
  ASSERT_EQ(::chown(setup.progress_file.c_str(), 65534, 65534), 0);
  captured.entries.clear();
  TerminalMirror again(setup);
  run_one_video(again);
  EXPECT_EQ(testing::read_file(setup.progress_file), "theirs");
  ASSERT_EQ(captured.entries.size(), 1u);
  EXPECT_TRUE(captured.entries[0].find("(owned by another user)") != std::string::npos)
      << captured.entries[0];
}

}  // namespace
}  // namespace marquill
