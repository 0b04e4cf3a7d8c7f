#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

int count_lines_with(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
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
  testing::make_clip(videos / "plain.mp4", {"--frames", "none"});
  std::ofstream(videos / "broken.mp4") << "not a video";
  testing::make_clip(videos / "done.mp4", {});
  fs::create_directories(videos / "with_overlay");
  fs::copy_file(videos / "done.mp4", videos / "with_overlay" / "done_overlay.mp4");

  std::string first = testing::run_in(dir.path(), {MARQUILL_EXECUTABLE, videos.string()});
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
  EXPECT_EQ(files_in(videos / "with_overlay"),
            (std::vector<std::string>{"captions.csv", "dock_overlay.mp4", "done_overlay.mp4",
                                      "plain_overlay.mp4"}));
  EXPECT_EQ(files_in(videos / "gate" / "with_overlay"),
            (std::vector<std::string>{"captions.csv", "gate_overlay.mp4"}));
  EXPECT_EQ(testing::read_file(dir / "overlay_log.txt"), first);

  // The captioned copies are never taken as sources, and everything done is skipped; the video
  // that failed is tried again.
  std::string second = testing::run_in(dir.path(), {MARQUILL_EXECUTABLE, videos.string()});
  EXPECT_NE(second.find("] Found 5 video(s) in folder: " + videos.string()), std::string::npos);
  EXPECT_NE(second.find("] [  OK  ] Success: 0  [ SKIP ] Skipped: 4  [ FAIL ] Failed: 1\n"),
            std::string::npos)
      << second;
  EXPECT_EQ(
      count_lines_with(testing::read_file(dir / "overlay_log.txt"), "=== Marquill Started ==="), 2);
}

// Piped lines are meant for whatever runs next; no pause may swallow them.
TEST(EndToEnd, NoVideosLeavesPipedInputUnreadAndDoesNotPause) {
  TempDir dir;
  const std::string script = "printf 'next\\n' | { '" + std::string(MARQUILL_EXECUTABLE) + "' '" +
                             (dir / "empty").string() + "'; cat; }";
  const testing::ProgramRun run = testing::run_program_in(dir.path(), {"/bin/sh", "-c", script});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("] No videos: No .mp4 files to process\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Press Enter"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("\nnext\n")) << run.out;
}

}  // namespace
}  // namespace marquill
