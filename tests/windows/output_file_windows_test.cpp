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

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(OutputFileWindows, TemporaryFileIsNewAndFFmpegCanReplaceIt) {
  TempDir dir;
  std::error_code error;
  const fs::path file = create_temporary_file(dir.path(), error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(file.parent_path(), dir.path());
  EXPECT_TRUE(file.filename().wstring().starts_with(L".mq-"));
  EXPECT_LE(file.filename().wstring().size(), std::wstring(L"x_overlay.mp4").size());
  EXPECT_EQ(create_new_file(file), std::errc::file_exists);
  // FFmpeg opens its output to create or cut it, which Windows refuses for a hidden file.
  write(file, "encoded");
  EXPECT_EQ(testing::read_file(file), "encoded");
  EXPECT_FALSE(flush_file(file));
  EXPECT_FALSE(flush_folder(dir.path()));
}

TEST(OutputFileWindows, RenameNeverReplacesAnExistingCopy) {
  TempDir dir;
  write(dir / "new", "new copy");
  write(dir / "other", "other run's copy");
  EXPECT_EQ(rename_without_replacing(dir / "new", dir / "other"), std::errc::file_exists);
  EXPECT_EQ(testing::read_file(dir / "new"), "new copy");
  EXPECT_EQ(testing::read_file(dir / "other"), "other run's copy");
  EXPECT_FALSE(rename_without_replacing(dir / "new", dir / "final"));
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_EQ(testing::read_file(dir / "final"), "new copy");
}

TEST(OutputFileWindows, RealFolderIsNeitherFileNorAbsent) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  write(dir / "file", "");
  EXPECT_TRUE(is_real_folder(dir / "folder"));
  EXPECT_FALSE(is_real_folder(dir / "file"));
  EXPECT_FALSE(is_real_folder(dir / "absent"));
}

TEST(OutputFileWindows, LinkToAFolderIsNoRealFolder) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  // Wine reports success here but makes no link; Windows makes one in developer mode.
  CreateSymbolicLinkW((dir / "link").c_str(), (dir / "folder").c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = GetFileAttributesW((dir / "link").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "no symbolic link could be made here";
  }
  EXPECT_FALSE(is_real_folder(dir / "link"));
}

TEST(OutputFileWindows, LockHasOneHolderAtATime) {
  TempDir dir;
  const fs::path file = dir / "clip.lock";
  {
    const FileLock first = FileLock::try_lock(file);
    ASSERT_EQ(first.state(), State::held) << first.error().message();
    EXPECT_EQ(FileLock::try_lock(file).state(), State::taken);
  }
  EXPECT_EQ(FileLock::try_lock(file).state(), State::held);
}

// The other side of LockGoesWithItsHoldingProcess: this suite started again, holding the lock
// until it is killed. Run on its own it has nothing to do.
TEST(OutputFileWindows, HoldLockAsChild) {
  const auto file = environment_variable(kHoldLockVariable);
  if (!file) GTEST_SKIP() << "runs only as the child of LockGoesWithItsHoldingProcess";
  const FileLock lock = FileLock::try_lock(path_from_utf8(*file));
  write(path_from_utf8(*file + ".state"), lock.state() == State::held ? "held" : "not held");
  std::this_thread::sleep_for(60s);
}

TEST(OutputFileWindows, LockGoesWithItsHoldingProcess) {
  TempDir dir;
  const fs::path file = dir / "clip.lock";
  std::optional<ChildProcess> holder;
  {
    testing::ScopedEnvironment env({{kHoldLockVariable, path_to_utf8(file)}});
    ChildStart started = ChildProcess::start(
        {path_to_utf8(executable_path()), "--gtest_filter=OutputFileWindows.HoldLockAsChild"}, {});
    ASSERT_TRUE(started.child) << started.error;
    holder = std::move(started.child);
  }
  ASSERT_EQ(testing::wait_for_text(dir / "clip.lock.state"), "held");
  EXPECT_EQ(FileLock::try_lock(file).state(), State::taken);
  holder->kill_and_drain({}, {});
  holder->wait();
  EXPECT_EQ(FileLock::try_lock(file).state(), State::held);
}

}  // namespace
}  // namespace marquill
