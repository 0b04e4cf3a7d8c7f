#include <gtest/gtest.h>

#include <chrono>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_win32.h"  // windows.h, for the inherited pipe
#include "test_support.h"
#include "windows_support.h"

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

std::string fake() {
  return path_to_utf8(testing::fake_ffmpeg());
}

// Arguments that the command line must quote or escape, and ones that must pass untouched.
const std::vector<std::string> kHardArguments = {
    "plain",
    "",
    "two words",
    "tab\there",
    "new\nline",
    "a \"quoted\" word",
    "\"",
    "\"\"",
    "back\\slash",
    "C:\\Folder With Space\\",
    "trailing\\",
    "trailing\\\\",
    "slash before quote\\\"",
    "\\\\server\\share\\clip.mp4",
    "ends in space ",
    "caf\xC3\xA9",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
    "\xF0\x9F\x98\x80 outside the BMP",
    "%PATH% ^& | < > ! *?",
    "drawtext=fontfile='C\\:/Windows/Fonts/arial.ttf':text='Dock 2'",
};

// Both parsers matter: the C runtime's builds main()'s argv, and CommandLineToArgvW is the one
// FFmpeg itself uses on Windows.
TEST(ChildProcessWindows, ArgumentsReachTheChildExactlyByBothParsers) {
  TempDir dir;
  ScopedEnvironment env({{"FAKE_FFMPEG_ARGS_TO", path_to_utf8(dir / "crt.bin")},
                         {"FAKE_FFMPEG_SHELL_ARGS_TO", path_to_utf8(dir / "shell.bin")}});
  std::vector<std::string> argv = {fake()};
  argv.insert(argv.end(), kHardArguments.begin(), kHardArguments.end());
  ASSERT_EQ(testing::run_program(argv), 0);
  EXPECT_EQ(testing::nul_terminated_strings(dir / "crt.bin"), kHardArguments);
  EXPECT_EQ(testing::nul_terminated_strings(dir / "shell.bin"), kHardArguments);
}

TEST(ChildProcessWindows, EachHardArgumentAloneIsOneArgument) {
  TempDir dir;
  ScopedEnvironment env({{"FAKE_FFMPEG_ARGS_TO", path_to_utf8(dir / "args.bin")}});
  for (const std::string& arg : kHardArguments) {
    ASSERT_EQ(testing::run_program({fake(), arg}), 0);
    EXPECT_EQ(testing::nul_terminated_strings(dir / "args.bin"), std::vector<std::string>{arg})
        << arg;
  }
}

TEST(ChildProcessWindows, ProgramInAFolderWithSpacesAndNonAsciiCharactersStarts) {
  TempDir dir;
  const fs::path folder = dir / "Program Files" / path_from_utf8("Marquill \xC3\xA9\xE6\x97\xA5");
  fs::create_directories(folder);
  fs::copy_file(testing::fake_ffmpeg(), folder / "ffmpeg.exe");
  ScopedEnvironment env(
      {{"FAKE_FFMPEG_ARGS_TO", path_to_utf8(dir / "args.bin")}, {"FAKE_FFMPEG_EXIT", "4"}});
  EXPECT_EQ(testing::run_program({path_to_utf8(folder / "ffmpeg.exe"), "-i", "x y.mp4"}), 4);
  EXPECT_EQ(testing::nul_terminated_strings(dir / "args.bin"),
            (std::vector<std::string>{"-i", "x y.mp4"}));
}

TEST(ChildProcessWindows, MissingProgramIsReportedWithTheSystemsReason) {
  TempDir dir;
  for (const fs::path& missing : {dir / "ffmpeg.exe", dir / "no folder" / "ffmpeg.exe"}) {
    const std::string error = ChildProcess::start({path_to_utf8(missing), "-version"}, {}).error;
    EXPECT_FALSE(error.empty()) << missing;
    EXPECT_FALSE(error.ends_with('.') || error.ends_with('\n') || error.ends_with('\r')) << error;
  }
}

TEST(ChildProcessWindows, ErrorWithoutASystemTextIsNamedByItsCode) {
  EXPECT_EQ(error_text(0x2000ABCD), "Windows error 536914893");
}

// Windows exit statuses are 32 bits wide: nothing may be cut to the low byte, and 259, the value
// GetExitCodeProcess uses for "still running", is a status like any other once the child ended.
TEST(ChildProcessWindows, ExitStatusReachesTheParentWhole) {
  for (unsigned status : {0u, 1u, 3u, 255u, 256u, 259u, 0xC0000005u}) {
    ScopedEnvironment env({{"FAKE_FFMPEG_EXIT", std::to_string(status)}});
    EXPECT_EQ(testing::run_program({fake()}), static_cast<int>(status)) << status;
  }
}

TEST(ChildProcessWindows, BothPipesAreDrainedTogether) {
  // Each stream holds far more than a pipe buffer, and the child writes them by turns, so
  // reading one to its end before the other would leave the child blocked for ever.
  ScopedEnvironment env(
      {{"FAKE_FFMPEG_OUT_BYTES", "2000000"}, {"FAKE_FFMPEG_ERR_BYTES", "3000000"}});
  ChildStart started = ChildProcess::start({fake()}, {ChildStream::pipe, ChildStream::pipe});
  ASSERT_TRUE(started.child) << started.error;
  ChildProcess* child = &*started.child;
  std::string out, err;
  // A stalled child is killed on return.
  ASSERT_EQ(child->drain(collect(out), collect(err), 20s), DrainEnd::ended);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(out.size(), 2000000u);
  EXPECT_EQ(err.size(), 3000000u);
}

TEST(ChildProcessWindows, DiscardedStreamsNeverBlockTheChild) {
  ScopedEnvironment env(
      {{"FAKE_FFMPEG_OUT_BYTES", "1000000"}, {"FAKE_FFMPEG_ERR_BYTES", "1000000"}});
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(testing::run_program({fake()}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

TEST(ChildProcessWindows, TimeLimitEndsTheDrainAndKillKeepsWhatWasWritten) {
  ScopedEnvironment env({{"FAKE_FFMPEG_OUT", "started"}, {"FAKE_FFMPEG_SLEEP_MS", "30000"}});
  ChildStart started = ChildProcess::start({fake()}, {ChildStream::pipe, ChildStream::pipe});
  ASSERT_TRUE(started.child) << started.error;
  ChildProcess* child = &*started.child;
  std::string out;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(child->drain(collect(out), {}, 500ms), DrainEnd::timed_out);
  child->kill_and_drain(collect(out), {});
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_EQ(child->wait(), 128 + 9);
  EXPECT_EQ(out, "started");
}

TEST(ChildProcessWindows, DroppingARunningChildEndsIt) {
  ScopedEnvironment env({{"FAKE_FFMPEG_SLEEP_MS", "30000"}});
  auto begin = std::chrono::steady_clock::now();
  {
    ChildStart started = ChildProcess::start({fake()}, {ChildStream::pipe, ChildStream::pipe});
    ASSERT_TRUE(started.child) << started.error;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

// A child that inherited an unrelated handle, such as the write end of another child's pipe,
// would keep that pipe open for as long as it runs.
TEST(ChildProcessWindows, OnlyTheStandardHandlesReachTheChild) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  ScopedEnvironment env({{"FAKE_FFMPEG_SLEEP_MS", "30000"}});
  ChildStart started = ChildProcess::start({fake()}, {ChildStream::pipe, ChildStream::pipe});
  ASSERT_TRUE(started.child) << started.error;
  CloseHandle(write_end);
  char byte = 0;
  DWORD got = 0;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadFile(read_end, &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  CloseHandle(read_end);
}

}  // namespace
}  // namespace marquill
