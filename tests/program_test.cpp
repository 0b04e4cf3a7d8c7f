#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

bool has_line(const std::string& out, const std::string& message) {
  return out.find("] " + message + "\n") != std::string::npos;
}

TEST(Program, FromItsBuildTreeItLogsInTheWorkingFolderAndUsesTheTreesFfmpeg) {
  TempDir dir;
  std::ofstream(dir / "broken.mp4") << "not a video";
  std::string out = testing::run_in(dir.path(), {MARQUILL_EXECUTABLE, "broken.mp4"});
  EXPECT_TRUE(has_line(out, "Folder: " + (fs::path(MARQUILL_SOURCE_DIR) / "src").string())) << out;
  EXPECT_TRUE(has_line(
      out, "Using ffmpeg: " + (fs::path(MARQUILL_SOURCE_DIR) / "linux" / "ffmpeg").string()));
  EXPECT_EQ(testing::read_file(dir / "overlay_log.txt"), out);
}

TEST(Program, CopiedElsewhereItUsesThePackagedPlaces) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::copy_file(MARQUILL_EXECUTABLE, dir / "bin" / "marquill");
  std::ofstream(dir / "broken.mp4") << "not a video";
  std::string out =
      testing::run_in(dir.path(), {"XDG_STATE_HOME=" + (dir / "state").string(),
                                   (dir / "bin" / "marquill").string(), "broken.mp4"});
  EXPECT_TRUE(has_line(out, "Folder: " + dir.path().string())) << out;
  EXPECT_TRUE(has_line(out, "Using ffmpeg: " + (dir / "bin" / "ffmpeg").string()));
  EXPECT_EQ(testing::read_file(dir / "state" / "CorvantaMarquill" / "overlay_log.txt"), out);
  EXPECT_FALSE(fs::exists(dir / "overlay_log.txt"));
}

TEST(Program, AsciiConsoleGetsQuestionMarksWhileTheLogKeepsUtf8) {
  TempDir dir;
  const std::string name = "Caf\xC3\xA9 \xE2\x9C\x93.mp4";
  std::ofstream(dir / name) << "not a video";
  std::string out = testing::run_in(dir.path(), {"LC_ALL=C", MARQUILL_EXECUTABLE, name});
  EXPECT_TRUE(has_line(out, "[1/1] Processing: Caf? ?.mp4")) << out;
  EXPECT_NE(testing::read_file(dir / "overlay_log.txt").find("] [1/1] Processing: " + name + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace marquill
