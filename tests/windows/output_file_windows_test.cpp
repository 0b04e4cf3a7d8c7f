#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/output_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_win32.h"
#include "test_support.h"
#include "windows_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = FileLock::State;
using testing::TempDir;

constexpr const char* kHoldLockVariable = "MARQUILL_TEST_HOLD_LOCK";

// While FFmpeg writes, the temporary file's name cannot be taken from it: renaming or removing
// it fails, so no link can be put in its place, while FFmpeg's own open (create or cut, sharing
// reading and writing, as its C library does) still succeeds.
TEST(OutputFileWindows, TemporaryFileCannotBeSwappedWhileFfmpegWritesIt) {
  TempDir dir;
  const OutputFolder folder = testing::open_output_folder(dir.path());
  Expected<OpenFile> created = folder.create_temporary(L".Cam1~", 0600);
  ASSERT_TRUE(created) << created.error().message();
  OpenFile& file = *created;
  const fs::path path = dir.path() / file.name();
  EXPECT_EQ(path_from_utf8(file.name_for_child(0)), path);
  EXPECT_LE(file.name().native().size(), std::wstring(L"Cam1_overlay.mp4").size());

  EXPECT_FALSE(MoveFileExW(path.c_str(), (dir / "moved").c_str(), 0));
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_TRUE(fs::exists(path));
  testing::write_file(path, "encoded");
  EXPECT_EQ(testing::read_file(path), "encoded");
  EXPECT_EQ(file.size(), 7u);
  EXPECT_FALSE(file.flush());

  EXPECT_FALSE(folder.rename(file, "Cam1_overlay.mp4", Replace::never));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(testing::read_file(dir / "Cam1_overlay.mp4"), "encoded");
}

TEST(OutputFileWindows, LinkToAFolderDoesNotOpen) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  // Wine reports success here but makes no link; Windows makes one in developer mode.
  CreateSymbolicLinkW((dir / "link").c_str(), (dir / "folder").c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW((dir / "link").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "no symbolic link could be made here";
  }
  const Expected<OutputFolder> opened = OutputFolder::open(dir / "link");
  EXPECT_FALSE(opened);
  EXPECT_EQ(opened.error(), std::errc::not_a_directory);
}

// The other side of LockGoesWithItsHoldingProcess: this suite started again, holding the lock
// until it is killed. Run on its own it has nothing to do.
TEST(OutputFileWindows, HoldLockAsChild) {
  const auto file = environment_variable(kHoldLockVariable);
  if (!file) GTEST_SKIP() << "runs only as the child of LockGoesWithItsHoldingProcess";
  const FileLock lock = FileLock::try_lock(path_from_utf8(*file));
  testing::write_file(path_from_utf8(*file + ".state"),
                      lock.state() == State::held ? "held" : "not held");
  std::this_thread::sleep_for(60s);
}

TEST(OutputFileWindows, LockGoesWithItsHoldingProcess) {
  TempDir dir;
  const fs::path file = dir / "clip.lock";
  std::optional<ChildProcess> holder;
  {
    testing::ScopedEnvironment env({{kHoldLockVariable, path_to_utf8(file)}});
    Expected<ChildProcess> started = ChildProcess::start(
        {path_to_utf8(executable_path()), "--gtest_filter=OutputFileWindows.HoldLockAsChild"}, {});
    ASSERT_TRUE(started) << started.error().message();
    holder = std::move(*started);
  }
  ASSERT_EQ(testing::wait_for_text(dir / "clip.lock.state"), "held");
  EXPECT_EQ(FileLock::try_lock(file).state(), State::taken);
  holder->kill_and_drain({}, {});
  holder->wait();
  EXPECT_EQ(FileLock::try_lock(file).state(), State::held);
}

}  // namespace
}  // namespace marquill
