/*
 * Tests the output folder, its temporary files and its locks against real entries on disk, with
 * links, a FIFO, forked processes and child programs playing the other side. The folder tests open
 * a scratch folder once, act through that held folder by bare name, and then check by full path
 * what is really on disk. The lock tests hold a lock in a variable and read the state that a
 * second attempt on the same file gets, from this process or another. A lock lasts as long as the
 * object that holds it, so where each variable ends or is reset is part of the test.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = FileLock::State;
using testing::TempDir;

// Reads the entry itself with lstat, so a link at the name is not mistaken for its target. The
// mask keeps the nine permission bits and drops the file type. If lstat fails the expectation
// fails and the zeroed struct gives 0.
unsigned mode_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(OutputFolder, OnlyAFolderItselfOpens) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  testing::write_file(dir / "file", "");
  // The link leads to a real folder and is still refused as not a directory, so open has to judge
  // the entry at the name, not what it points to.
  const struct {
    const char* name;
    std::errc error;
  } refused[] = {{"link", std::errc::not_a_directory},
                 {"file", std::errc::not_a_directory},
                 {"absent", std::errc::no_such_file_or_directory}};
  for (const auto& c : refused) {
    const Expected<OutputFolder> opened = OutputFolder::open(dir / c.name);
    EXPECT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
  EXPECT_TRUE(OutputFolder::open(dir / "folder"));
}

TEST(OutputFolder, TemporaryFilesAreNewPrivateAndNamedByTheirPrefix) {
  TempDir dir;
  const OutputFolder folder = testing::open_output_folder(dir.path());
  std::set<fs::path> names;
  // The files are left in place while the next ones are made, so a repeated name would leave the
  // set with fewer than 20 entries.
  for (int i = 0; i < 20; ++i) {
    const Expected<OpenFile> created = folder.create_temporary(".Cam1~", 0600);
    ASSERT_TRUE(created) << created.error().message();
    const OpenFile& file = *created;
    const std::string name = file.name().string();
    EXPECT_TRUE(name.starts_with(".Cam1~")) << name;
    // The prefix .Cam1~ is 6 characters long; the rest of the name is the suffix, whose length is
    // fixed.
    EXPECT_EQ(name.size(), 6 + kTemporarySuffixLength) << name;
    EXPECT_EQ(folder.kind_of(name), EntryKind::file);
    EXPECT_EQ(mode_of(dir / name), 0600u);
    EXPECT_EQ(file.size(), 0u);
    names.insert(file.name());
  }
  EXPECT_EQ(names.size(), 20u);
  // The comparison goes through a set, so the order of the listing does not matter, but a stray
  // extra file or a missing one does.
  const std::vector<fs::path> listed = folder.names();
  EXPECT_EQ(std::set<fs::path>(listed.begin(), listed.end()), names);
}

// What a child writes through the name it is given lands in the file the program holds, even
// when the file's name, or the folder's, has been swapped for a link in the meantime.
TEST(OutputFolder, ChildWritesIntoTheHeldFileWhateverHappensToItsName) {
  TempDir dir;
  fs::create_directory(dir / "out");
  testing::write_file(dir / "victim", "keep me");
  const OutputFolder folder = testing::open_output_folder(dir / "out");
  Expected<OpenFile> created = folder.create_temporary(".v~", 0600);
  ASSERT_TRUE(created) << created.error().message();
  const OpenFile& file = *created;
  // After these four steps the held file is called moved, its old name is a link to victim, and
  // out is a link to the parent. A writer going by the opened folder and the name would hit
  // victim; one going by the full path would leave a new file beside it.
  fs::rename(dir / "out" / file.name(), dir / "moved");
  fs::create_symlink(dir / "victim", dir / "out" / file.name());
  fs::rename(dir / "out", dir / "out.old");
  fs::create_directory_symlink(dir.path(), dir / "out");

  // The shell opens the name by itself for its redirection, so the bytes reach the held file only
  // if that name stands for the handle passed along, not for a path in the folder.
  EXPECT_EQ(testing::run_program({"/bin/sh", "-c", "printf 'encoded' > " + file.name_for_child(0)},
                                 {file.handle_for_child()}),
            0);
  EXPECT_EQ(testing::read_file(dir / "victim"), "keep me");
  EXPECT_EQ(testing::read_file(dir / "moved"), "encoded");
  // Seven bytes is the exact length of the word written. The read goes through the program's own
  // handle, which has to see what the child wrote.
  std::string read(7, '\0');
  EXPECT_TRUE(file.read_at(0, {reinterpret_cast<std::uint8_t*>(read.data()), read.size()}));
  EXPECT_EQ(read, "encoded");
  EXPECT_FALSE(file.flush());
  // The folder that was opened is the one written in, not whatever now has its name.
  const Expected<OpenFile> next = folder.create_temporary(".w~", 0600);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_TRUE(fs::exists(dir / "out.old" / next->name()));
}

TEST(OutputFolder, PlantedLinksAreNeverFollowedNorWrittenThrough) {
  TempDir dir;
  testing::write_file(dir / "victim", "keep me");
  const OutputFolder folder = testing::open_output_folder(dir.path());
  fs::create_symlink(dir / "victim", dir / "lock");
  EXPECT_EQ(folder.lock("lock").state(), FileLock::State::error);
  EXPECT_EQ(folder.kind_of("lock"), EntryKind::link);
  // Removing takes away the link and not its target: victim keeps its text and the name is free
  // afterwards.
  EXPECT_FALSE(folder.remove("lock"));
  EXPECT_EQ(testing::read_file(dir / "victim"), "keep me");
  EXPECT_EQ(kind_of(dir / "lock"), EntryKind::none);
}

TEST(OutputFolder, LockFileIsPrivate) {
  TempDir dir;
  const OutputFolder folder = testing::open_output_folder(dir.path());
  const FileLock lock = folder.lock(".Cam1.lck");
  EXPECT_EQ(lock.state(), FileLock::State::held);
  EXPECT_EQ(mode_of(dir / ".Cam1.lck"), 0600u);
  // This second attempt comes from the same process, so the lock must belong to the open file. A
  // lock owned by the process, as fcntl record locks are, would be granted again.
  EXPECT_EQ(folder.lock(".Cam1.lck").state(), FileLock::State::taken);
}

// A run opened the claim just before its holder, stopped, removed it and let go: the lock it then
// gets is on a file no other run can find, so it takes the name's file again, or finds it taken
// when a third run got there first.
TEST(OutputFolder, LockOnAClaimItsHolderRemovedIsTakenAgain) {
  const struct {
    const char* name;
    bool third_run;
    State state;
  } cases[] = {{"removed", false, State::held}, {"removed_and_taken_anew", true, State::taken}};
  for (const auto& c : cases) {
    TempDir dir;
    const OutputFolder folder = testing::open_output_folder(dir.path());
    std::optional<FileLock> holder = folder.lock(".Cam1.lck");
    std::optional<FileLock> third;
    // The callback plays the other runs at the moment between opening and locking. The holder sits
    // in an optional so that it can be let go right there, after its file is removed. In the first
    // case the name is then empty and the file is made anew; in the second the third run's new
    // file is already locked.
    const FileLock lock = folder.lock(".Cam1.lck", [&] {
      EXPECT_FALSE(folder.remove(".Cam1.lck"));
      holder.reset();
      if (c.third_run) third = folder.lock(".Cam1.lck");
    });
    EXPECT_EQ(lock.state(), c.state) << c.name;
    EXPECT_EQ(kind_of(dir / ".Cam1.lck"), EntryKind::file) << c.name;
    if (c.state == State::held) {
      // A second attempt finds the claim taken only if the lock is on the file that now has the
      // name, not on the removed one.
      EXPECT_EQ(folder.lock(".Cam1.lck").state(), State::taken) << c.name << ": one claim for all";
    }
  }
}

// Anyone who can read the table can lock it, for as long as they like: a row waits for the lock
// only so long, and a lock let go within that time is had.
TEST(OutputFolder, RowWaitsForTheTablesLockOnlySoLong) {
  TempDir dir;
  const OutputFolder folder = testing::open_output_folder(dir.path());
  testing::write_file(dir / "table.csv", "head\r\n");
  // Opening for reading is enough to take a shared flock, and that shared lock keeps out the
  // exclusive one a writer needs.
  const int reader = ::open((dir / "table.csv").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);
  EXPECT_EQ(folder.append_row("table.csv", "head\r\n", "row\r\n", 0644, 300ms), FileError::locked);
  // Closing the only descriptor releases the lock after 100 ms, well inside the 10 s the second
  // attempt may wait. The final text holds one row, so the attempt that gave up after 300 ms wrote
  // nothing.
  std::thread let_go([reader] {
    std::this_thread::sleep_for(100ms);
    ::close(reader);
  });
  EXPECT_FALSE(folder.append_row("table.csv", "head\r\n", "row\r\n", 0644, 10s));
  let_go.join();
  EXPECT_EQ(testing::read_file(dir / "table.csv"), "head\r\nrow\r\n");
}

// Even a link that leads nowhere is another copy's name, never replaced unasked.
TEST(OutputFolder, RenameNeverReplacesALink) {
  TempDir dir;
  const OutputFolder folder = testing::open_output_folder(dir.path());
  // A check that follows links would find nothing here and call the name free. After the refusal
  // the temporary file still exists under its own name.
  fs::create_symlink(dir / "nowhere", dir / "link");
  Expected<OpenFile> created = folder.create_temporary(".c~", 0600);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(folder.rename(*created, "link", Replace::never), std::errc::file_exists);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::exists(dir / created->name()));
}

TEST(FileLock, AnotherProcessSeesItTaken) {
  TempDir dir;
  const fs::path file = dir / "clip.lock";
  FileLock held = FileLock::try_lock(file);
  ASSERT_EQ(held.state(), State::held);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child opens the file afresh and hands back the state as its exit status. Leaving by _exit
  // keeps it from returning into the test runner or destroying its copies of dir and held.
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
    // The child keeps the lock until it is killed, so no destructor ever gets to release it.
    for (;;) ::pause();
  }
  ::close(report[1]);
  // The parent has closed its write end, so a child that dies before reporting ends this read with
  // 0 bytes instead of blocking it forever.
  char state = -1;
  ASSERT_EQ(::read(report[0], &state, 1), 1);
  ::close(report[0]);
  EXPECT_EQ(state, static_cast<char>(State::held));
  EXPECT_EQ(FileLock::try_lock(file).state(), State::taken);
  ::kill(child, SIGKILL);
  // Once the child is reaped its descriptors are closed, so the next attempt cannot race with its
  // end.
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
  const Expected<ChildProcess> child = ChildProcess::start({"/bin/sleep", "30"}, {});
  ASSERT_TRUE(child) << child.error().message();
  lock.reset();
  EXPECT_EQ(FileLock::try_lock(file).state(), State::held);
}

TEST(FileLock, PlantedLinkOrFifoIsAnErrorAndHarmless) {
  TempDir dir;
  testing::write_file(dir / "victim.mp4", "keep me");
  fs::create_symlink(dir / "victim.mp4", dir / "link.lock");
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);

  const FileLock through_link = FileLock::try_lock(dir / "link.lock");
  EXPECT_EQ(through_link.state(), State::error);
  // This is the error that opening a link without following it gives. The FIFO has no other end,
  // so an open that waited for one would hang the test.
  EXPECT_EQ(through_link.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(testing::read_file(dir / "victim.mp4"), "keep me");
  EXPECT_EQ(FileLock::try_lock(dir / "fifo.lock").state(), State::error);
  EXPECT_EQ(FileLock::try_lock(dir / "absent" / "clip.lock").state(), State::error);
}

}  // namespace
}  // namespace marquill
