#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"
#include "run/startup.h"
#include "test_support.h"
#include "windows_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Test programs live in the build tree, so they see the source-tree layout, as the program built
// beside them does.
TEST(StartupWindows, SourceTreeLayoutTakesFfmpegFromTheWindowsFolderAndLogsInTheWorkingFolder) {
  const StartupFacts facts = host_startup_facts();
  ASSERT_EQ(facts.layout, Layout::source_tree);
  const StartupValues values = startup_values(facts);
  EXPECT_EQ(values.os, Os::windows);
  EXPECT_TRUE(values.FFMPEG_PATH.has_root_name()) << values.FFMPEG_PATH;
  EXPECT_EQ(values.FFMPEG_PATH, facts.source_root / "windows" / "ffmpeg.exe");
  EXPECT_TRUE(fs::exists(facts.source_root / "src" / "main.cpp")) << facts.source_root;
  EXPECT_EQ(values.LOG_FILE, fs::path("overlay_log.txt"));
  EXPECT_FALSE(values.LOG_DIR);
}

TEST(StartupWindows, ProgramRunFromTheBuildTreeWritesItsLogIntoTheWorkingFolder) {
  TempDir dir;
  std::ofstream(dir / "clip.mp4") << "x";
  const StartupValues expected = startup_values(host_startup_facts());
  {
    testing::ScopedWorkingFolder here(dir.path());
    ASSERT_EQ(
        testing::run_closing_window({path_to_utf8(testing::marquill_executable()), "clip.mp4"})
            .status,
        0);
  }
  const std::string log = testing::read_file(dir / "overlay_log.txt");
  EXPECT_NE(log.find("Using ffmpeg: " + path_to_utf8(expected.FFMPEG_PATH) + "\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace marquill
