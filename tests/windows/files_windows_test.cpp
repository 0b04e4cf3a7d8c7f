/*
 * Runs the program's append, replace, folder-walk and log functions on real files in a temporary
 * folder, then reads the bytes back. The append and replace calls return a value that tests true
 * on failure, so ASSERT_FALSE means the write went through and EXPECT_TRUE means it was refused.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text_win32.h"
#include "run/batch.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::TempDir;

// Latin, CJK and a character outside the BMP (a surrogate pair in UTF-16).
const std::string kName = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.mp4";

TEST(FilesWindows, NonAsciiNameIsCreatedFoundLoggedAndAppendedTo) {
  TempDir dir;
  const fs::path video = dir.path() / path_from_utf8(kName);
  ASSERT_FALSE(append_to_file(video, "one", LinkPolicy::follow));
  ASSERT_FALSE(append_to_file(video, "two", LinkPolicy::follow));
  EXPECT_EQ(testing::read_file(video), "onetwo");

  CapturedLog walk_log;
  const std::vector<fs::path> found = videos_in_folder(walk_log.target, dir.path());
  ASSERT_EQ(found.size(), 1u);
  // Compared as UTF-16 too: if both path conversions used the same wrong code page, their round
  // trip alone would still match.
  EXPECT_EQ(found[0].filename().wstring(), widen(kName));
  EXPECT_EQ(path_to_utf8(found[0].filename()), kName);

  CapturedLog captured(dir.path() / path_from_utf8("\xE6\x97\xA5\xE5\xBF\x97.txt"));
  log(captured.target, "Processing: " + path_to_utf8(found[0].filename()));
  EXPECT_EQ(testing::read_file(captured.target.log_file), "[T] Processing: " + kName + "\n");
}

TEST(FilesWindows, ReplacingAFileLeavesNothingOfTheLongerOldContent) {
  TempDir dir;
  ASSERT_FALSE(replace_file(dir / "progress.txt", "a longer first report", LinkPolicy::refuse));
  // The second text must be the shorter one: 5 bytes written over 21 without cutting the file
  // would read "shortger first report".
  ASSERT_FALSE(replace_file(dir / "progress.txt", "short", LinkPolicy::refuse));
  EXPECT_EQ(testing::read_file(dir / "progress.txt"), "short");
}

TEST(FilesWindows, SymbolicLinkIsRefusedOnlyWhenAsked) {
  TempDir dir;
  std::ofstream(dir / "victim.txt") << "keep me";
  // Windows lets an account without the privilege create links only in developer mode; Wine
  // reports success but makes no link.
  CreateSymbolicLinkW((dir / "link.txt").c_str(), (dir / "victim.txt").c_str(),
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // This call describes the link itself, not its target. The failure value has every bit set, so
  // it is ruled out before the reparse bit is tested.
  const DWORD attributes = GetFileAttributesW((dir / "link.txt").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "no symbolic link could be made here";
  }
  EXPECT_TRUE(append_to_file(dir / "link.txt", " appended", LinkPolicy::refuse));
  EXPECT_TRUE(replace_file(dir / "link.txt", "replaced", LinkPolicy::refuse));
  // Read after both refused calls, so a write through the link by either would show here.
  EXPECT_EQ(testing::read_file(dir / "victim.txt"), "keep me");
  EXPECT_FALSE(append_to_file(dir / "link.txt", " appended", LinkPolicy::follow));
  EXPECT_EQ(testing::read_file(dir / "victim.txt"), "keep me appended");
}

}  // namespace
}  // namespace marquill
