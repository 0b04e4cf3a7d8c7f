// Another local user who can write a shared footage folder: what they plant there never gets a
// private recording published, and what the run writes is no more readable than what it
// tells of.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kProgram = MARQUILL_EXECUTABLE;
constexpr uid_t kNobody = 65534;

// Runs the command as nobody; its exit status.
int as_nobody(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                   "--clear-groups"};
  argv.insert(argv.end(), command.begin(), command.end());
  return testing::run_program(argv);
}

struct Rights {
  unsigned mode = 0;
  uid_t owner = 0;
};

Rights rights_of(const fs::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return {};
  return {static_cast<unsigned>(info.st_mode & 07777), info.st_uid};
}

// A root run over a shared folder, nobody's, that nobody can write, beside root's private
// folder: a recording readable by all (0644), but private by its folder (0700).
class OtherUser : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path shared = dir / "shared";
  fs::path secret = dir / "private" / "rec.mp4";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's part needs root to play it";
    MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directories(shared);
    ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
    fs::permissions(shared, fs::perms(0755));
    fs::create_directories(secret.parent_path());
    fs::permissions(secret.parent_path(), fs::perms(0700));
    testing::make_clip(secret, {"--seconds", "1"});
    fs::permissions(secret, fs::perms(0644));
    ASSERT_EQ(as_nobody({"/bin/ln", "-s", secret.string(), (shared / "cam9.mp4").string()}), 0);
  }

  testing::ProgramRun run(const std::string& selection) {
    return testing::run_program_in(dir.path(), {kProgram, selection});
  }
};

TEST_F(OtherUser, LinkPlantedInASharedFolderGivesNoCopy) {
  testing::make_clip(shared / "own.mp4", {"--seconds", "1"});
  ASSERT_EQ(::chown((shared / "own.mp4").c_str(), kNobody, kNobody), 0);
  const testing::ProgramRun walked = run(shared.string());
  EXPECT_EQ(walked.status, 0) << walked.out;
  EXPECT_NE(walked.out.find("passed over 1 link(s); select a link by name to caption what it "
                            "points to"),
            std::string::npos)
      << walked.out;
  EXPECT_TRUE(fs::exists(shared / "with_overlay" / "own_overlay.mp4"));
  EXPECT_FALSE(fs::exists(shared / "with_overlay" / "cam9_overlay.mp4"));
  EXPECT_FALSE(fs::exists(secret.parent_path() / "with_overlay"));
}

// Named by the user, the link is followed; its copy, beside the link, and the table that tells
// of it are as private as the recording's folder, and the table is the shared folder's owner's.
TEST_F(OtherUser, LinkSelectedByNameGivesACopyNoMoreReadableThanItsTarget) {
  const testing::ProgramRun selected = run((shared / "cam9.mp4").string());
  EXPECT_EQ(selected.status, 0) << selected.out;
  const fs::path copy = shared / "with_overlay" / "cam9_overlay.mp4";
  ASSERT_TRUE(fs::exists(copy)) << selected.out;
  EXPECT_EQ(rights_of(copy).mode, 0600u);
  EXPECT_NE(as_nobody({"/bin/cat", copy.string()}), 0);
  const Rights table = rights_of(shared / "with_overlay" / "captions.csv");
  EXPECT_EQ(table.mode, 0600u);
  EXPECT_EQ(table.owner, kNobody);
  EXPECT_FALSE(fs::exists(secret.parent_path() / "with_overlay"));
}

// A table that already tells of copies anyone may read is narrowed by a private one's row, never
// widened again by a public one's.
TEST_F(OtherUser, TableIsNarrowedToItsMostPrivateCopy) {
  testing::make_clip(shared / "open.mp4", {"--seconds", "1"});
  fs::permissions(shared / "open.mp4", fs::perms(0644));
  ASSERT_EQ(run((shared / "open.mp4").string()).status, 0);
  const fs::path table = shared / "with_overlay" / "captions.csv";
  EXPECT_EQ(rights_of(table).mode, 0644u);
  ASSERT_EQ(run((shared / "cam9.mp4").string()).status, 0);
  EXPECT_EQ(rights_of(table).mode, 0600u);
  fs::remove(shared / "with_overlay" / "open_overlay.mp4");
  ASSERT_EQ(run((shared / "open.mp4").string()).status, 0);
  EXPECT_EQ(rights_of(table).mode, 0600u);
  EXPECT_EQ(rights_of(shared / "with_overlay" / "open_overlay.mp4").mode, 0644u);
}

// A whole video at the copy's name that nobody put there is neither taken as done nor replaced,
// by the run or by the dry run's word for it.
TEST_F(OtherUser, FileAtTheCopysNameThatTheProgramDidNotMakeIsLeftAlone) {
  testing::make_clip(shared / "own.mp4", {"--seconds", "1"});
  fs::create_directories(shared / "with_overlay");
  ASSERT_EQ(::chown((shared / "with_overlay").c_str(), kNobody, kNobody), 0);
  const fs::path planted = shared / "with_overlay" / "own_overlay.mp4";
  ASSERT_EQ(as_nobody({"/bin/cp", (shared / "own.mp4").string(), planted.string()}), 0);
  const std::string before = testing::read_file(planted);
  // The dry run says what the run then does.
  const testing::ProgramRun dry =
      testing::run_program_in(dir.path(), {kProgram, "--dry-run", (shared / "own.mp4").string()});
  EXPECT_EQ(dry.status, 1) << dry.out;
  EXPECT_NE(dry.out.find("fail: copy's name taken"), std::string::npos) << dry.out;
  const testing::ProgramRun planted_run = run((shared / "own.mp4").string());
  EXPECT_EQ(planted_run.status, 1) << planted_run.out;
  EXPECT_NE(planted_run.out.find("ERROR: Cannot caption own.mp4: " + planted.string() +
                                 " is not a copy this program made; move it away"),
            std::string::npos)
      << planted_run.out;
  EXPECT_EQ(testing::read_file(planted), before);
  EXPECT_EQ(rights_of(planted).owner, kNobody);
}

}  // namespace
}  // namespace marquill
