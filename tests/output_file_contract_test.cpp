// What the output folder and its locks do, the same on every system. The Linux suite runs these
// against the POSIX side and the Windows suite against the Windows side.

#include <gtest/gtest.h>

#include "platform/output_file.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using State = FileLock::State;
using testing::TempDir;

TEST(OutputFolderContract, OnlyAFolderOpens) {
  TempDir dir;
  testing::write_file(dir / "file", "");
  fs::create_directory(dir / "folder");
  const Expected<OutputFolder> file = OutputFolder::open(dir / "file");
  EXPECT_FALSE(file);
  EXPECT_TRUE(file.error());
  const Expected<OutputFolder> absent = OutputFolder::open(dir / "absent");
  EXPECT_FALSE(absent);
  EXPECT_TRUE(absent.error());
  const Expected<OutputFolder> folder = OutputFolder::open(dir / "folder");
  EXPECT_TRUE(folder) << folder.error().message();
}

// A rename is the last thing done with a temporary file: each case has a file of its own.
TEST(OutputFolderContract, RenameReplacesAnotherCopyOnlyWhenAsked) {
  TempDir dir;
  const OutputFolder folder = testing::open_output_folder(dir.path());
  testing::write_file(dir / "Cam1_overlay.mp4", "other run's copy");

  Expected<OpenFile> first = folder.create_temporary(".Cam1~", 0600);
  ASSERT_TRUE(first) << first.error().message();
  OpenFile& refused = *first;
  EXPECT_EQ(folder.rename(refused, "Cam1_overlay.mp4", Replace::never), std::errc::file_exists);
  EXPECT_EQ(testing::read_file(dir / "Cam1_overlay.mp4"), "other run's copy");
  EXPECT_TRUE(fs::exists(dir.path() / refused.name()));
  EXPECT_FALSE(folder.discard(refused));

  Expected<OpenFile> second = folder.create_temporary(".Cam1~", 0600);
  ASSERT_TRUE(second) << second.error().message();
  OpenFile& whole = *second;
  testing::write_file(dir.path() / whole.name(), "whole");
  EXPECT_FALSE(folder.rename(whole, "Cam1_overlay.mp4", Replace::yes));
  EXPECT_EQ(testing::read_file(dir / "Cam1_overlay.mp4"), "whole");
  EXPECT_EQ(folder.names(), std::vector<fs::path>{"Cam1_overlay.mp4"});
  EXPECT_FALSE(folder.flush());
}

TEST(OutputFolderContract, DiscardRemovesTheFile) {
  TempDir dir;
  const OutputFolder folder = testing::open_output_folder(dir.path());
  Expected<OpenFile> created = folder.create_temporary(".Cam1~", 0600);
  ASSERT_TRUE(created) << created.error().message();
  OpenFile& file = *created;
  EXPECT_FALSE(folder.discard(file));
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileLockContract, OneHolderAtATimeUntilItIsDestroyed) {
  TempDir dir;
  const fs::path file = dir / "clip.lock";
  {
    FileLock first = FileLock::try_lock(file);
    ASSERT_EQ(first.state(), State::held) << first.error().message();
    EXPECT_EQ(FileLock::try_lock(file).state(), State::taken);
    // A moved holder still holds; the object it came from gives nothing back.
    FileLock moved = std::move(first);
    { FileLock emptied = std::move(first); }
    EXPECT_EQ(FileLock::try_lock(file).state(), State::taken);
  }
  EXPECT_EQ(FileLock::try_lock(file).state(), State::held);
  EXPECT_TRUE(fs::exists(file));
}

// The note is read while its writer holds the lock, which on Windows means that the lock must
// not cover the note's bytes.
TEST(FileLockContract, WhoeverFindsItTakenReadsTheHoldersNote) {
  TempDir dir;
  const fs::path file = dir / "clip.lock";
  const FileLock holder = FileLock::try_lock(file);
  ASSERT_EQ(holder.state(), State::held) << holder.error().message();
  EXPECT_EQ(FileLock::try_lock(file).holder_note(), "");
  ASSERT_FALSE(holder.write_note("host=node7\npid=4242\n"));
  EXPECT_EQ(FileLock::try_lock(file).holder_note(), "host=node7\npid=4242\n");
  // A later note replaces the whole of an earlier, longer one.
  ASSERT_FALSE(holder.write_note("host=n2\n"));
  const FileLock finder = FileLock::try_lock(file);
  EXPECT_EQ(finder.state(), State::taken);
  EXPECT_EQ(finder.holder_note(), "host=n2\n");
  EXPECT_EQ(holder.holder_note(), "");
}

}  // namespace
}  // namespace marquill
