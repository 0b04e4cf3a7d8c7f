/*
 * Runs the program from outside, as a user would, and judges it by what it prints, what it logs
 * and which files it leaves. Each test works in a temporary folder of its own, but inside a test
 * the runs build on one another: the copies one run leaves are what the next must skip, so their
 * order matters. Folder listings are sorted and compared whole, so a stray file fails a test just
 * as a missing one does.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Counts occurrences rather than lines, so a part found twice on one line counts twice. The search
// resumes one character after each hit, so overlapping hits count too: "aa" is found 2 times in
// "aaa".
int count_lines_with(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Names directly inside the folder, subfolders included but not entered. A missing folder throws.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order, so without the sort the exact comparisons would depend
  // on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(EndToEnd, FolderOfClipsIsCaptionedThenSkippedOnTheNextRun) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  const fs::path videos = dir / "footage";
  fs::create_directories(videos / "gate");
  testing::make_clip(videos / "dock.mp4", {"--name", "Dock 2"});
  testing::make_clip(videos / "gate" / "gate.mp4",
                     {"--codec", "hevc", "--audio", "--name", "Gate"});
  // A clip without caption data still counts as a success; its copy carries the placeholder camera
  // name and date checked below.
  testing::make_clip(videos / "plain.mp4", {"--frames", "none"});
  // The unnamed stream closes at the end of this statement, so the text is on file before the
  // program starts.
  std::ofstream(videos / "broken.mp4") << "not a video";
  testing::make_clip(videos / "done.mp4", {});
  fs::create_directories(videos / "with_overlay");
  // A copy already in place under the expected name is what makes done.mp4 the one skipped video.
  fs::copy_file(videos / "done.mp4", videos / "with_overlay" / "done_overlay.mp4");

  std::string first = testing::run_in(dir.path(), {MARQUILL_EXECUTABLE, videos.string()});
  // Dock, gate and plain succeed, done is skipped and broken fails: 3, 1 and 1.
  EXPECT_NE(first.find("] [  OK  ] Success: 3  [ SKIP ] Skipped: 1  [ FAIL ] Failed: 1\n\n"
                       "Total time: "),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("Camera: Dock 2, Date: 11-14-2023, Time: 22:13:20, GMT Offset: 0"),
            std::string::npos);
  EXPECT_NE(first.find("Camera: Gate, Date: 11-14-2023"), std::string::npos);
  EXPECT_NE(first.find("Camera: NO CAMERA NAME, Date: Unknown Date"), std::string::npos);
  EXPECT_NE(
      first.find("Skipping done.mp4 - overlay already exists at with_overlay/done_overlay.mp4"),
      std::string::npos);
  // Nothing for broken.mp4 may appear here, neither a copy nor a partial file.
  EXPECT_EQ(files_in(videos / "with_overlay"),
            (std::vector<std::string>{"captions.csv", "dock_overlay.mp4", "done_overlay.mp4",
                                      "plain_overlay.mp4"}));
  EXPECT_EQ(files_in(videos / "gate" / "with_overlay"),
            (std::vector<std::string>{"captions.csv", "gate_overlay.mp4"}));
  // This must be compared before the second run, which appends to the same log.
  EXPECT_EQ(testing::read_file(dir / "overlay_log.txt"), first);

  // The captioned copies are never taken as sources, and everything done is skipped; the video
  // that failed is tried again.
  std::string second = testing::run_in(dir.path(), {MARQUILL_EXECUTABLE, videos.string()});
  // The folders now hold 5 sources and 4 copies, so taking copies as sources would raise this to
  // 9.
  EXPECT_NE(second.find("] Found 5 video(s) in folder: " + videos.string()), std::string::npos);
  EXPECT_NE(second.find("] [  OK  ] Success: 0  [ SKIP ] Skipped: 4  [ FAIL ] Failed: 1\n"),
            std::string::npos)
      << second;
  EXPECT_EQ(
      count_lines_with(testing::read_file(dir / "overlay_log.txt"), "=== Marquill Started ==="), 2);
}

// Every file and folder below the folder, as paths relative to it, sorted.
std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The relative path is worked out from the text alone, and forward slashes keep the expected
    // lists plain.
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A card in a reader is mounted read-only: the copies go to another folder, mirroring it, and
// nothing is written where the recordings lie. Runs one after another, and two at once, caption
// each video once.
TEST(EndToEnd, ReadOnlyCardIsCaptionedIntoAnOutputFolderThatMirrorsIt) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  if (::geteuid() != 0) GTEST_SKIP() << "a read-only mount in a mount namespace needs root";
  TempDir dir;
  const fs::path card = dir / "card";
  fs::create_directories(card / "DCIM/100CAM");
  fs::create_directories(card / "DCIM/101CAM");
  testing::make_clip(card / "DCIM/100CAM/a.mp4", {"--name", "Dock"});
  testing::make_clip(card / "DCIM/101CAM/b.mp4", {"--codec", "hevc", "--audio"});
  testing::make_clip(card / "c.mp4", {"--name", "Gate"});
  // Taken before any run, to compare names afterwards; file contents are not compared.
  const std::vector<std::string> card_before = tree_of(card);
  const fs::path out = dir / "copies";
  const std::string program = MARQUILL_EXECUTABLE;
  const std::string run =
      "'" + program + "' --output '" + out.string() + "' '" + card.string() + "'";
  // Each run in the namespace sees the card read-only; the second command runs two at once.
  const auto in_read_only_card = [&](const std::string& commands) {
    // Binding the card onto itself makes it a mount point, which can then be remounted read-only
    // without touching the rest of the file system. If the probe file can be created, the script
    // exits with 99; if touch is refused, the chain stops there and the commands after the
    // semicolon run.
    const std::string script = "mount --bind '" + card.string() + "' '" + card.string() +
                               "' && mount -o remount,bind,ro '" + card.string() + "' '" +
                               card.string() + "' && touch '" + card.string() +
                               "/probe' 2>/dev/null && exit 99; " + commands;
    // The mount belongs to the new namespace and goes away with it, so each call has to set it up
    // again.
    return testing::run_program_in(dir.path(), {"unshare", "-m", "sh", "-c", script});
  };

  const testing::ProgramRun first = in_read_only_card(run);
  ASSERT_NE(first.status, 99) << "the card was writable";
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("[  OK  ] Success: 3  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(tree_of(card), card_before);
  // The card's own name becomes the top folder of the copies, and each recording folder gets its
  // own record table.
  EXPECT_EQ(
      tree_of(out),
      (std::vector<std::string>{
          "card", "card/DCIM", "card/DCIM/100CAM", "card/DCIM/100CAM/a_overlay.mp4",
          "card/DCIM/100CAM/captions.csv", "card/DCIM/101CAM", "card/DCIM/101CAM/b_overlay.mp4",
          "card/DCIM/101CAM/captions.csv", "card/c_overlay.mp4", "card/captions.csv"}));
  EXPECT_NE(first.out.find("Created: c_overlay.mp4 in " + (out / "card").string() + "/"),
            std::string::npos);

  // The copies lie outside the card, so they outlast the first namespace and are found here.
  const testing::ProgramRun second = in_read_only_card(run);
  EXPECT_NE(second.out.find("[  OK  ] Success: 0  [ SKIP ] Skipped: 3  [ FAIL ] Failed: 0"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("Skipping c.mp4 - overlay already exists at " +
                            (out / "card/c_overlay.mp4").string()),
            std::string::npos);

  // Without this both runs would find the copies made and skip everything, and never compete for a
  // video.
  fs::remove_all(out);
  // The first run goes to the background and wait holds the shell until it ends, so both output
  // files are complete when read.
  const testing::ProgramRun together =
      in_read_only_card(run + " > one.txt & " + run + " > two.txt; wait");
  const std::string both =
      testing::read_file(dir / "one.txt") + testing::read_file(dir / "two.txt");
  // This is the sum over both runs: 3 however they share the videos, where 6 would mean each was
  // captioned twice.
  EXPECT_EQ(count_lines_with(both, "] Created: "), 3) << both;
  EXPECT_EQ(count_lines_with(both, "ERROR"), 0) << both;
  EXPECT_EQ(tree_of(card), card_before);
  // Both runs write to the same table, which must still hold one mention of this copy.
  EXPECT_EQ(count_lines_with(testing::read_file(out / "card/captions.csv"), "c_overlay.mp4"), 1);
}

// Piped lines are meant for whatever runs next; no pause may swallow them.
TEST(EndToEnd, NoVideosLeavesPipedInputUnreadAndDoesNotPause) {
  TempDir dir;
  // The program and cat share one standard input inside the braces, so cat prints just what the
  // program left unread. The folder named here is never created.
  const std::string script = "printf 'next\\n' | { '" + std::string(MARQUILL_EXECUTABLE) + "' '" +
                             (dir / "empty").string() + "'; cat; }";
  const testing::ProgramRun run = testing::run_program_in(dir.path(), {"/bin/sh", "-c", script});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("] No videos: No .mp4 files to process\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Press Enter"), std::string::npos) << run.out;
  // Had the program read the line, cat would have had nothing to print at the end.
  EXPECT_TRUE(run.out.ends_with("\nnext\n")) << run.out;
}

}  // namespace
}  // namespace marquill
