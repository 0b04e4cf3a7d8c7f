#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/process.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using State = FileLock::State;
using testing::TempDir;

void write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(TemporaryFile, IsNewEmptyShortAndNeverAVideoName) {
  TempDir dir;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::error_code error;
    const fs::path file = create_temporary_file(dir.path(), error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(file.parent_path(), dir.path());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(fs::file_size(file), 0u);
    const std::string name = file.filename().string();
    EXPECT_TRUE(name.starts_with(".mq-")) << name;
    // The shortest output name is a one-letter stem and "_overlay.mp4".
    EXPECT_LE(name.size(), std::string("x_overlay.mp4").size()) << name;
    EXPECT_FALSE(name.ends_with(".mp4")) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);
}

TEST(TemporaryFile, MissingFolderIsAnError) {
  TempDir dir;
  std::error_code error;
  EXPECT_EQ(create_temporary_file(dir / "absent", error), fs::path());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// A link planted at the name, whether to a file or to nothing yet, is never followed.
TEST(TemporaryFile, PlantedLinkIsNotFollowed) {
  TempDir dir;
  write(dir / "victim.mp4", "keep me");
  fs::create_symlink(dir / "victim.mp4", dir / "to_file");
  fs::create_symlink(dir / "would_appear", dir / "dangling");
  EXPECT_EQ(create_new_file(dir / "to_file"), std::errc::file_exists);
  EXPECT_EQ(create_new_file(dir / "dangling"), std::errc::file_exists);
  EXPECT_EQ(testing::read_file(dir / "victim.mp4"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "would_appear"));
}

TEST(RenameWithoutReplacing, FreeNameIsTakenAndTakenNameIsLeftAlone) {
  TempDir dir;
  write(dir / "new", "new copy");
  write(dir / "other", "other run's copy");
  fs::create_symlink(dir / "nowhere", dir / "link");

  EXPECT_EQ(rename_without_replacing(dir / "new", dir / "other"), std::errc::file_exists);
  EXPECT_EQ(rename_without_replacing(dir / "new", dir / "link"), std::errc::file_exists);
  EXPECT_EQ(testing::read_file(dir / "new"), "new copy");
  EXPECT_EQ(testing::read_file(dir / "other"), "other run's copy");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));

  EXPECT_FALSE(rename_without_replacing(dir / "new", dir / "final"));
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_EQ(testing::read_file(dir / "final"), "new copy");
}

TEST(Flush, FileAndFolderButNoLink) {
  TempDir dir;
  write(dir / "copy", "data");
  fs::create_symlink(dir / "copy", dir / "link");
  EXPECT_FALSE(flush_file(dir / "copy"));
  EXPECT_FALSE(flush_folder(dir.path()));
  EXPECT_EQ(flush_file(dir / "link"), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(flush_folder(dir / "copy"), std::errc::not_a_directory);
}

TEST(IsRealFolder, OnlyAFolderItself) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  write(dir / "file", "");
  EXPECT_TRUE(is_real_folder(dir / "folder"));
  EXPECT_FALSE(is_real_folder(dir / "link"));
  EXPECT_FALSE(is_real_folder(dir / "file"));
  EXPECT_FALSE(is_real_folder(dir / "absent"));
}

TEST(FileLock, OneHolderAtATimeUntilItIsDestroyed) {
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

TEST(FileLock, AnotherProcessSeesItTaken) {
  TempDir dir;
  const fs::path file = dir / "clip.lock";
  FileLock held = FileLock::try_lock(file);
  ASSERT_EQ(held.state(), State::held);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(static_cast<int>(FileLock::try_lock(file).state()));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(State::taken));
}

TEST(FileLock, GoesWhenItsHolderIsKilled) {
  TempDir dir;
  const fs::path file = dir / "clip.lock";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock lock = FileLock::try_lock(file);
    const char state = static_cast<char>(lock.state());
    if (::write(report[1], &state, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  char state = -1;
  ASSERT_EQ(::read(report[0], &state, 1), 1);
  ::close(report[0]);
  EXPECT_EQ(state, static_cast<char>(State::held));
  EXPECT_EQ(FileLock::try_lock(file).state(), State::taken);
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(FileLock::try_lock(file).state(), State::held);
}

// FFmpeg is started while the claim is held; if it inherited the lock file, the claim would last
// as long as that child.
TEST(FileLock, ChildProgramsDoNotInheritIt) {
  TempDir dir;
  const fs::path file = dir / "clip.lock";
  std::optional<FileLock> lock = FileLock::try_lock(file);
  ASSERT_EQ(lock->state(), State::held);
  ChildStart child = ChildProcess::start({"/bin/sleep", "30"}, {});
  ASSERT_TRUE(child.child) << child.error;
  lock.reset();
  EXPECT_EQ(FileLock::try_lock(file).state(), State::held);
}

TEST(FileLock, PlantedLinkOrFifoIsAnErrorAndHarmless) {
  TempDir dir;
  write(dir / "victim.mp4", "keep me");
  fs::create_symlink(dir / "victim.mp4", dir / "link.lock");
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);

  const FileLock through_link = FileLock::try_lock(dir / "link.lock");
  EXPECT_EQ(through_link.state(), State::error);
  EXPECT_EQ(through_link.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(testing::read_file(dir / "victim.mp4"), "keep me");
  EXPECT_EQ(FileLock::try_lock(dir / "fifo.lock").state(), State::error);
  EXPECT_EQ(FileLock::try_lock(dir / "absent" / "clip.lock").state(), State::error);
}

}  // namespace
}  // namespace marquill
