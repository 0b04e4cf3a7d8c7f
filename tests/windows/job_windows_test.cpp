#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "test_support.h"
#include "windows_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

constexpr const char* kPidFileVariable = "MARQUILL_TEST_CHILD_PID_TO";

// The middle of KilledProgramTakesItsFfmpegAlong: this suite started again, starting a long
// FFmpeg stand-in as the program starts FFmpeg, and waiting to be killed.
TEST(JobWindows, StartFfmpegAsChild) {
  const auto pid_file = environment_variable(kPidFileVariable);
  if (!pid_file) GTEST_SKIP() << "runs only as the child of KilledProgramTakesItsFfmpegAlong";
  testing::ScopedEnvironment env(
      {{"FAKE_FFMPEG_PID_TO", *pid_file}, {"FAKE_FFMPEG_SLEEP_MS", "60000"}});
  const Expected<ChildProcess> ffmpeg =
      ChildProcess::start({path_to_utf8(testing::fake_ffmpeg())}, {});
  ASSERT_TRUE(ffmpeg) << ffmpeg.error().message();
  std::this_thread::sleep_for(60s);
}

// A program killed outright cannot end its FFmpeg itself; the job its children belong to does.
TEST(JobWindows, KilledProgramTakesItsFfmpegAlong) {
  TempDir dir;
  std::optional<ChildProcess> program;
  {
    testing::ScopedEnvironment env({{kPidFileVariable, path_to_utf8(dir / "ffmpeg.pid")}});
    Expected<ChildProcess> started = ChildProcess::start(
        {path_to_utf8(executable_path()), "--gtest_filter=JobWindows.StartFfmpegAsChild"}, {});
    ASSERT_TRUE(started) << started.error().message();
    program = std::move(*started);
  }
  const std::string pid = testing::wait_for_text(dir / "ffmpeg.pid");
  ASSERT_FALSE(pid.empty());
  HANDLE ffmpeg = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(pid)));
  ASSERT_NE(ffmpeg, nullptr);
  program->kill_and_drain({}, {});
  program->wait();
  EXPECT_EQ(WaitForSingleObject(ffmpeg, 10000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "FFmpeg outlived the program";
  CloseHandle(ffmpeg);
}

}  // namespace
}  // namespace marquill
