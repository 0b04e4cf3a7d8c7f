// What a child process does, the same on every system. The Linux suite runs these against the
// POSIX side and the Windows suite against the Windows side, with the one stand-in program.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/paths.h"
#include "platform/process.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnvironment;
using testing::TempDir;

PipeSink collect(std::string& into) {
  return [&into](std::span<const std::uint8_t> bytes) {
    into.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
}

// Long enough for the child to start and write on a busy machine, and far short of its pause.
// Wine takes a good second to start a program; Linux, under a sanitizer too, a tenth of that.
#if defined(_WIN32)
constexpr auto kTimeToStartAndWrite = 3s;
#else
constexpr auto kTimeToStartAndWrite = 1s;
#endif

std::string fake() {
  return path_to_utf8(testing::fake_ffmpeg());
}

TEST(ChildProcessContract, MissingProgramIsReportedNotThrown) {
  TempDir dir;
  for (const fs::path& missing : {dir / "ffmpeg", dir / "no folder" / "ffmpeg"}) {
    const Expected<ChildProcess> started =
        ChildProcess::start({path_to_utf8(missing), "-version"}, {});
    EXPECT_FALSE(started) << missing;
    const std::string reason = started.error().message();
    EXPECT_FALSE(reason.empty()) << missing;
    // The reason stands inside a log line, which ends it.
    EXPECT_FALSE(reason.ends_with('.') || reason.ends_with('\n') || reason.ends_with('\r'))
        << reason;
    const ChildRun run = run_to_end({path_to_utf8(missing)}, {}, {}, {});
    EXPECT_TRUE(run.start_error) << missing;
    EXPECT_EQ(run.start_error.message(), reason);
  }
}

TEST(ChildProcessContract, ArgumentsReachTheChildExactly) {
  TempDir dir;
  ScopedEnvironment env({{"FAKE_FFMPEG_ARGS_TO", path_to_utf8(dir / "args.bin")},
                         {"FAKE_FFMPEG_SHELL_ARGS_TO", path_to_utf8(dir / "shell.bin")}});
  std::vector<std::string> argv = {fake()};
  argv.insert(argv.end(), testing::kHardArguments.begin(), testing::kHardArguments.end());
  ASSERT_EQ(testing::run_program(argv), 0);
  EXPECT_EQ(testing::nul_terminated_strings(dir / "args.bin"), testing::kHardArguments);
#if defined(_WIN32)
  // A Windows program parses its command line itself; FFmpeg does it with CommandLineToArgvW,
  // which must read it the same way as the C runtime does.
  EXPECT_EQ(testing::nul_terminated_strings(dir / "shell.bin"), testing::kHardArguments);
#endif
}

TEST(ChildProcessContract, ExitStatusReachesTheParent) {
  for (int status : {0, 1, 3, 255}) {
    ScopedEnvironment env({{"FAKE_FFMPEG_EXIT", std::to_string(status)}});
    EXPECT_EQ(testing::run_program({fake()}), status);
  }
}

TEST(ChildProcessContract, BothPipesAreDrainedTogether) {
  // Each stream holds far more than a pipe buffer, and the child writes them by turns, so
  // reading one to its end before the other would leave the child blocked for ever.
  ScopedEnvironment env(
      {{"FAKE_FFMPEG_OUT_BYTES", "2000000"}, {"FAKE_FFMPEG_ERR_BYTES", "3000000"}});
  std::string out, err;
  const ChildRun run =
      run_to_end({fake()}, {ChildStream::pipe, ChildStream::pipe}, collect(out), collect(err), 20s);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(out.size(), 2000000u);
  EXPECT_EQ(err.size(), 3000000u);
}

TEST(ChildProcessContract, DiscardedStreamsNeverBlockTheChild) {
  ScopedEnvironment env(
      {{"FAKE_FFMPEG_OUT_BYTES", "1000000"}, {"FAKE_FFMPEG_ERR_BYTES", "1000000"}});
  const ChildRun run = run_to_end({fake()}, {}, {}, {}, 20s);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0);
}

TEST(ChildProcessContract, TimeLimitEndsTheDrainAndKillKeepsWhatWasWritten) {
  ScopedEnvironment env({{"FAKE_FFMPEG_OUT", "started"}, {"FAKE_FFMPEG_SLEEP_MS", "30000"}});
  std::string out;
  const auto begin = std::chrono::steady_clock::now();
  const ChildRun run = run_to_end({fake()}, {ChildStream::pipe, ChildStream::pipe}, collect(out),
                                  {}, kTimeToStartAndWrite);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.status, 128 + 9);
  EXPECT_EQ(out, "started");
}

TEST(ChildProcessContract, DroppingARunningChildEndsIt) {
  ScopedEnvironment env({{"FAKE_FFMPEG_SLEEP_MS", "30000"}});
  const auto begin = std::chrono::steady_clock::now();
  {
    Expected<ChildProcess> started =
        ChildProcess::start({fake()}, {ChildStream::pipe, ChildStream::pipe});
    ASSERT_TRUE(started) << started.error().message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

}  // namespace
}  // namespace marquill
