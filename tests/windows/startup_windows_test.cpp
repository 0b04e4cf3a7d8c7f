#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>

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
  const StartupFacts facts = host_startup_facts(host_conventions(host_os()));
  ASSERT_EQ(facts.layout, Layout::source_tree);
  const StartupValues values = startup_values(facts);
  EXPECT_EQ(host_os(), Os::windows);
  EXPECT_TRUE(values.FFMPEG_PATH.has_root_name()) << values.FFMPEG_PATH;
  EXPECT_EQ(values.FFMPEG_PATH, facts.source_root / "windows" / "ffmpeg.exe");
  EXPECT_TRUE(fs::exists(facts.source_root / "src" / "main.cpp")) << facts.source_root;
  EXPECT_EQ(values.LOG_FILE, fs::path("overlay_log.txt"));
  EXPECT_FALSE(values.LOG_DIR);
}

TEST(StartupWindows, ProgramRunFromTheBuildTreeWritesItsLogIntoTheWorkingFolder) {
  TempDir dir;
  std::ofstream(dir / "clip.mp4") << "x";
  const StartupValues expected = startup_values(host_startup_facts(host_conventions(host_os())));
  {
    testing::ScopedWorkingFolder here(dir.path());
    // The tree's windows folder holds no ffmpeg.exe here, which the run names and ends on.
    ASSERT_EQ(
        testing::run_closing_window({path_to_utf8(testing::marquill_executable()), "clip.mp4"})
            .status,
        2);
  }
  const std::string log = testing::read_file(dir / "overlay_log.txt");
  EXPECT_NE(log.find("ERROR: Cannot run FFmpeg at " + path_to_utf8(expected.FFMPEG_PATH) + " ("),
            std::string::npos)
      << log;
}

struct WindowsLogCase {
  const char* name;
  Layout layout;
  bool executable_dir_writable;
  std::optional<fs::path> local_app_data;
  fs::path log_file;
  std::optional<fs::path> log_dir;
};

void PrintTo(const WindowsLogCase& c, std::ostream* out) {
  *out << c.name;
}

class WindowsLogPlaces : public ::testing::TestWithParam<WindowsLogCase> {};

TEST_P(WindowsLogPlaces, LogGoesWhereItCanBeWrittenAndTheFallbackIntoTheTemporaryFolder) {
  const WindowsLogCase& c = GetParam();
  StartupFacts facts;
  facts.host = host_conventions(Os::windows);
  facts.layout = c.layout;
  facts.executable_dir = "C:\\Program Files\\Marquill";
  facts.source_root = "C:\\src\\marquill";
  facts.home = "C:\\Users\\ana";
  facts.temp_dir = "C:\\Users\\ana\\AppData\\Local\\Temp";
  facts.local_app_data = c.local_app_data;
  facts.executable_dir_writable = c.executable_dir_writable;
  const StartupValues values = startup_values(facts);
  EXPECT_EQ(values.LOG_FILE, c.log_file);
  EXPECT_EQ(values.LOG_DIR, c.log_dir);
  EXPECT_EQ(values.FALLBACK_LOG, facts.temp_dir / "overlay_debug.txt");
}

INSTANTIATE_TEST_SUITE_P(
    InstalledAndFromSource, WindowsLogPlaces,
    ::testing::Values(
        WindowsLogCase{"WritableInstallFolder",
                       Layout::packaged,
                       true,
                       "D:\\Local",
                       "C:\\Program Files\\Marquill\\overlay_log.txt",
                       {}},
        WindowsLogCase{"ReadOnlyInstallFolder", Layout::packaged, false, "D:\\Local",
                       "D:\\Local\\CorvantaMarquill\\overlay_log.txt",
                       "D:\\Local\\CorvantaMarquill"},
        WindowsLogCase{"ReadOnlyInstallFolderWithoutLocalAppData",
                       Layout::packaged,
                       false,
                       {},
                       "C:\\Users\\ana\\AppData\\Local\\CorvantaMarquill\\overlay_log.txt",
                       "C:\\Users\\ana\\AppData\\Local\\CorvantaMarquill"},
        WindowsLogCase{
            "SourceTree", Layout::source_tree, false, "D:\\Local", "overlay_log.txt", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An installed copy of the program in a folder of its own, run on one clip with no ffmpeg.exe
// beside it (the run logs that and ends with status 2), with its user's folders in a temporary
// folder.
class InstalledLog : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path install = dir / "install";
  const fs::path local = dir / "local";
  const fs::path temp = dir / "temp";
  testing::ScopedEnvironment env{{{"LOCALAPPDATA", path_to_utf8(local)},
                                  {"TEMP", path_to_utf8(temp)},
                                  {"TMP", path_to_utf8(temp)}}};

  void SetUp() override {
    for (const fs::path& folder : {install, local, temp}) fs::create_directories(folder);
    fs::copy_file(testing::marquill_executable(), install / "marquill.exe");
    std::ofstream(dir / "clip.mp4") << "x";
  }

  // A log file that cannot be opened stands in for a folder the user may not write: as root,
  // under Wine, the test cannot take that right from itself.
  void refuse_log_beside_program() const { fs::create_directories(install / "overlay_log.txt"); }

  void run() const {
    testing::ScopedWorkingFolder here(dir.path());
    ASSERT_EQ(
        testing::run_closing_window({path_to_utf8(install / "marquill.exe"), "clip.mp4"}).status,
        2);
  }
};

TEST_F(InstalledLog, LogsBesideTheProgramWhereItMayAndWritesNoProgressFile) {
  run();
  EXPECT_NE(testing::read_file(install / "overlay_log.txt").find("=== Marquill Started ==="),
            std::string::npos);
  EXPECT_FALSE(fs::exists(local / "CorvantaMarquill"));
  // The progress file of the terminal mirror would be "\tmp" on the working folder's drive.
  EXPECT_FALSE(fs::exists(dir.path().root_path() / "tmp" / "marquill_progress.txt"));
}

TEST_F(InstalledLog, LogsIntoLocalApplicationDataWhenTheProgramsFolderRefusesIt) {
  refuse_log_beside_program();
  run();
  const std::string log = testing::read_file(local / "CorvantaMarquill" / "overlay_log.txt");
  EXPECT_NE(log.find("=== Marquill Started ==="), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(temp / "overlay_debug.txt"));
}

TEST_F(InstalledLog, FallsBackToTheTemporaryFolderWhenNoLogCanBeWritten) {
  refuse_log_beside_program();
  std::ofstream(local / "CorvantaMarquill") << "a file where the log folder would be";
  run();
  const std::string fallback = testing::read_file(temp / "overlay_debug.txt");
  const std::string refused = path_to_utf8(local / "CorvantaMarquill" / "overlay_log.txt");
  EXPECT_NE(fallback.find("[LOG ERROR] Could not write to " + refused + ": "), std::string::npos)
      << fallback;
  EXPECT_NE(fallback.find("=== Marquill Started ==="), std::string::npos) << fallback;
}

}  // namespace
}  // namespace marquill
