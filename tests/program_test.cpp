#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string run_in(const fs::path& dir, std::vector<std::string> env_and_args) {
  std::vector<std::string> argv = {"/usr/bin/env", "-C", dir.string()};
  argv.insert(argv.end(), env_and_args.begin(), env_and_args.end());
  auto out = testing::program_output(argv);
  return std::string(out.begin(), out.end());
}

TEST(Program, FromItsBuildTreeItLogsInTheWorkingFolderAndUsesTheTreesFfmpeg) {
  TempDir dir;
  std::string out = run_in(dir.path(), {MARQUILL_EXECUTABLE});
  std::string expected_ffmpeg = (fs::path(MARQUILL_SOURCE_DIR) / "linux" / "ffmpeg").string();
  EXPECT_NE(out.find("] Using ffmpeg: " + expected_ffmpeg + "\n"), std::string::npos) << out;
  EXPECT_EQ(read_file(dir / "overlay_log.txt"), out);
}

TEST(Program, CopiedElsewhereItUsesThePackagedPlaces) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::copy_file(MARQUILL_EXECUTABLE, dir / "bin" / "marquill");
  std::string out = run_in(dir.path(), {"XDG_STATE_HOME=" + (dir / "state").string(),
                                        (dir / "bin" / "marquill").string()});
  EXPECT_NE(out.find("] Using ffmpeg: " + (dir / "bin" / "ffmpeg").string() + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(read_file(dir / "state" / "CorvantaMarquill" / "overlay_log.txt"), out);
  EXPECT_FALSE(fs::exists(dir / "overlay_log.txt"));
}

TEST(Program, AsciiConsoleGetsQuestionMarksWhileTheLogKeepsUtf8) {
  TempDir dir;
  std::string name = "Caf\xC3\xA9 \xE2\x9C\x93.mp4";
  std::string out = run_in(dir.path(), {"LC_ALL=C", MARQUILL_EXECUTABLE, (dir / name).string()});
  EXPECT_NE(out.find("] Processing: Caf? ?.mp4\n"), std::string::npos) << out;
  EXPECT_NE(read_file(dir / "overlay_log.txt").find("] Processing: " + name + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace marquill
