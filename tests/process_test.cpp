#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "platform/interrupt.h"
#include "test_support.h"

namespace marquill {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

PipeSink collect(std::vector<std::uint8_t>& into) {
  return [&into](std::span<const std::uint8_t> bytes) {
    into.insert(into.end(), bytes.begin(), bytes.end());
  };
}

// With SIGCHLD ignored the system reaps children itself and waitpid fails: the status is then
// unknown, never a success.
TEST(ChildProcess, LostExitStatusIsNeverSuccess) {
  const auto previous = ::signal(SIGCHLD, SIG_IGN);
  const int status = testing::run_program({"/bin/true"});
  ::signal(SIGCHLD, previous);
  EXPECT_EQ(status, -1);
}

TEST(ChildProcess, ExitStatusAndDeathBySignalAreReported) {
  TempDir dir;
  testing::write_script(dir / "exit3", "exit 3");
  testing::write_script(dir / "crash", "kill -SEGV $$");
  EXPECT_EQ(testing::run_program({(dir / "exit3").string()}), 3);
  EXPECT_EQ(testing::run_program({(dir / "crash").string()}), 128 + 11);
}

TEST(ChildProcess, DrainUntilComesBackWhenStoppedEndedOrOutOfTime) {
  TempDir dir;
  testing::write_script(dir / "slow",
                        "printf first; sleep 0.3; printf ' second' >&2; printf ' third'");
  testing::write_script(dir / "quick", "printf first");
  testing::write_script(dir / "hang", "printf first; exec sleep 30");
  struct Case {
    std::string program;
    DrainEnd end;
  };
  for (const Case& c : {Case{"slow", DrainEnd::stopped}, Case{"quick", DrainEnd::ended},
                        Case{"hang", DrainEnd::timed_out}}) {
    Expected<ChildProcess> started =
        ChildProcess::start({(dir / c.program).string()}, {ChildStream::pipe, ChildStream::pipe});
    ASSERT_TRUE(started) << started.error().message();
    std::vector<std::uint8_t> out, err;
    // "slow" is stopped by its first bytes; the others never are.
    const auto stop = [&] { return c.program == "slow" && !out.empty(); };
    EXPECT_EQ(started->drain_until(collect(out), collect(err), 2s, stop), c.end) << c.program;
    EXPECT_EQ(text_of(out), "first") << c.program;
    if (c.end == DrainEnd::stopped) {
      // Reading goes on from where it stopped, on both pipes.
      EXPECT_EQ(started->drain(collect(out), collect(err), std::nullopt), DrainEnd::ended);
      EXPECT_EQ(text_of(out), "first third");
      EXPECT_EQ(text_of(err), " second");
    }
  }
}

// A stop lasts for the process, so each of these runs in a child process of the test. The
// children signal the test's process themselves, so the stop arrives while they are waited for.
TEST(ChildProcessStop, AWaitKillsAndReapsItsChildWhenAStopArrives) {
  const struct {
    const char* name;
    ChildOptions options;
    const char* script;
  } cases[] = {
      {"no pipes, only waited for", {}, "kill -HUP $PPID; exec sleep 30"},
      // Ignoring the signals a terminal sends its group, as FFmpeg blocked in a write does.
      {"writing without end into pipes",
       {ChildStream::pipe, ChildStream::pipe},
       "trap '' HUP INT TERM; kill -HUP $PPID; exec yes"},
  };
  for (const auto& c : cases) {
    const auto stop_during_the_wait = [&c] {
      start_catching_interruptions();
      const auto begin = std::chrono::steady_clock::now();
      const ChildRun run = run_to_end({"/bin/sh", "-c", c.script}, c.options, {}, {});
      const bool quick = std::chrono::steady_clock::now() - begin < 5s;
      std::exit(quick && run.status == 128 + SIGKILL ? 0 : 1);
    };
    EXPECT_EXIT(stop_during_the_wait(), ::testing::ExitedWithCode(0), "") << c.name;
  }
}

TEST(ChildProcessStop, NoChildDoingTheWorkStartsOnceStopping) {
  const auto start_after_a_stop = [] {
    start_catching_interruptions();
    std::raise(SIGTERM);
    const Expected<ChildProcess> work = ChildProcess::start({"/bin/true"}, {});
    const ChildRun tidying = run_to_end({"/bin/true"}, {.ends_on_stop = false}, {}, {});
    std::exit(!work && work.error() == ChildError::stopping && tidying.status == 0 ? 0 : 1);
  };
  EXPECT_EXIT(start_after_a_stop(), ::testing::ExitedWithCode(0), "");
}

// While the run tidies up after a first request, a second Ctrl-C or SIGTERM ends the program at
// once, with the status of that signal, and the child of the moment does not outlive it.
TEST(ChildProcessStop, SecondRequestEndsAtOnceTakingTheChildAlong) {
  TempDir dir;
  const std::string pid_file = (dir / "child.pid").string();
  const auto second_request_while_tidying = [&pid_file] {
    start_catching_interruptions();
    std::raise(SIGHUP);
    run_to_end({"/bin/sh", "-c", "echo $$ > '" + pid_file + "'; kill -TERM $PPID; exec sleep 30"},
               {.ends_on_stop = false}, {}, {});
    std::exit(0);
  };
  EXPECT_EXIT(second_request_while_tidying(), ::testing::ExitedWithCode(128 + SIGTERM), "");
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Gone, or a zombie waiting for whoever adopted it.
  const auto running = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string ignored, state;
    return stat >> ignored >> ignored >> state && state != "Z";
  };
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(running()) << "the child outlived the program";
}

}  // namespace
}  // namespace marquill
