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

std::string fake() {
  return path_to_utf8(testing::fake_ffmpeg());
}

TEST(ChildProcessWindows, EachHardArgumentAloneIsOneArgument) {
  TempDir dir;
  ScopedEnvironment env({{"FAKE_FFMPEG_ARGS_TO", path_to_utf8(dir / "args.bin")}});
  for (const std::string& arg : testing::kHardArguments) {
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

TEST(ChildProcessWindows, ErrorWithoutASystemTextIsNamedByItsCode) {
  EXPECT_EQ(error_text(0x2000ABCD), "Windows error 536914893");
}

// Windows exit statuses are 32 bits wide: nothing may be cut to the low byte, and 259, the value
// GetExitCodeProcess uses for "still running", is a status like any other once the child ended.
TEST(ChildProcessWindows, ExitStatusReachesTheParentWhole) {
  for (unsigned status : {256u, 259u, 0xC0000005u}) {
    ScopedEnvironment env({{"FAKE_FFMPEG_EXIT", std::to_string(status)}});
    EXPECT_EQ(testing::run_program({fake()}), static_cast<int>(status)) << status;
  }
}

// A child that inherited an unrelated handle, such as the write end of another child's pipe,
// would keep that pipe open for as long as it runs.
TEST(ChildProcessWindows, OnlyTheStandardHandlesReachTheChild) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  ScopedEnvironment env({{"FAKE_FFMPEG_SLEEP_MS", "30000"}});
  const Expected<ChildProcess> started =
      ChildProcess::start({fake()}, {ChildStream::pipe, ChildStream::pipe});
  ASSERT_TRUE(started) << started.error().message();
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
