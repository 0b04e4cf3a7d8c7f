/*
 * Checks how the program settles on its FFmpeg, its log files and its folders. startup_values
 * turns a StartupFacts into these paths, and most tests fill the facts with invented paths and
 * flags, so that one machine can check the rules of Windows, macOS and Linux. Two tests go
 * further: one calls startup, which also creates the log folder, and one gathers real facts
 * through host_startup_facts. What was found on disk or on PATH reaches the rules only as fields
 * of the facts, so a test can claim that a file exists without making it.
 */
#include "run/startup.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;

// One row of the table: the fields up to xdg_state_home go into the facts, and the last three are
// the paths expected back. The name becomes part of the test's name, so it has to be unique and
// made of letters and digits.
struct StartupCase {
  const char* name;
  Os os;
  Layout layout;
  std::optional<fs::path> resource_dir;
  std::optional<fs::path> xdg_state_home;
  fs::path ffmpeg;
  fs::path log_file;
  // Empty where the log has no folder of its own to be created: beside the program on Windows, and
  // in the current folder when run from a source tree on Windows or Linux.
  std::optional<fs::path> log_dir;
};

// Copies only the inputs of the case. The flags and paths about a found FFmpeg keep their
// defaults, so tests of the search set them on the result afterwards.
StartupFacts facts_for(const StartupCase& c) {
  StartupFacts facts;
  facts.host = host_conventions(c.os);
  facts.layout = c.layout;
  facts.executable_dir = "/opt/app/bin";
  facts.resource_dir = c.resource_dir;
  facts.source_root = "/home/ana/marquill";
  facts.home = "/home/ana";
  facts.xdg_state_home = c.xdg_state_home;
  return facts;
}

// GoogleTest finds this by the argument's namespace and prints the case's name on failure; without
// it the report would show the struct's raw bytes.
void PrintTo(const StartupCase& c, std::ostream* out) {
  *out << c.name;
}

class StartupValuesTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupValuesTest, FixesFfmpegAndLogPlaces) {
  const StartupCase& c = GetParam();
  StartupValues values = startup_values(facts_for(c));
  EXPECT_EQ(values.FFMPEG_PATH, c.ffmpeg);
  EXPECT_EQ(values.LOG_FILE, c.log_file);
  EXPECT_EQ(values.LOG_DIR, c.log_dir);
}

// On macOS the log place is the same for a packaged program and a source tree, so both rows share
// it.
const fs::path kMacLogs = "/home/ana/Library/Logs/CorvantaMarquill";

// A resource folder, when there is one, goes before the program's own folder for FFmpeg, as the
// first two rows show. A packaged Linux program logs under XDG_STATE_HOME if that is set and
// otherwise under .local/state in the home folder. The bare "overlay_log.txt" is a relative path,
// so it depends on the folder the program is started from.
INSTANTIATE_TEST_SUITE_P(
    EverySystemAndLayout, StartupValuesTest,
    ::testing::Values(StartupCase{"WindowsPackagedWithResources",
                                  Os::windows,
                                  Layout::packaged,
                                  "/opt/app/res",
                                  {},
                                  "/opt/app/res/ffmpeg.exe",
                                  "/opt/app/bin/overlay_log.txt",
                                  {}},
                      StartupCase{"WindowsPackaged",
                                  Os::windows,
                                  Layout::packaged,
                                  {},
                                  {},
                                  "/opt/app/bin/ffmpeg.exe",
                                  "/opt/app/bin/overlay_log.txt",
                                  {}},
                      StartupCase{"WindowsSourceTree",
                                  Os::windows,
                                  Layout::source_tree,
                                  {},
                                  {},
                                  "/home/ana/marquill/windows/ffmpeg.exe",
                                  "overlay_log.txt",
                                  {}},
                      StartupCase{"MacPackaged",
                                  Os::macos,
                                  Layout::packaged,
                                  {},
                                  {},
                                  "/opt/app/bin/ffmpeg",
                                  kMacLogs / "overlay_log.txt",
                                  kMacLogs},
                      StartupCase{"MacSourceTree",
                                  Os::macos,
                                  Layout::source_tree,
                                  {},
                                  {},
                                  "/home/ana/marquill/mac/ffmpeg",
                                  kMacLogs / "overlay_log.txt",
                                  kMacLogs},
                      StartupCase{"LinuxSourceTree",
                                  Os::gnu_linux,
                                  Layout::source_tree,
                                  {},
                                  {},
                                  "/home/ana/marquill/linux/ffmpeg",
                                  "overlay_log.txt",
                                  {}},
                      StartupCase{"LinuxPackaged",
                                  Os::gnu_linux,
                                  Layout::packaged,
                                  {},
                                  {},
                                  "/opt/app/bin/ffmpeg",
                                  "/home/ana/.local/state/CorvantaMarquill/overlay_log.txt",
                                  "/home/ana/.local/state/CorvantaMarquill"},
                      StartupCase{"LinuxPackagedXdgState",
                                  Os::gnu_linux,
                                  Layout::packaged,
                                  {},
                                  "/var/state",
                                  "/opt/app/bin/ffmpeg",
                                  "/var/state/CorvantaMarquill/overlay_log.txt",
                                  "/var/state/CorvantaMarquill"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, CodeDirectoryAndInstallRootFollowTheLayout) {
  // The empty fields are the expected results, which facts_for does not read.
  StartupFacts facts = facts_for({"", Os::gnu_linux, Layout::source_tree, {}, {}, {}, {}, {}});
  StartupValues tree = startup_values(facts);
  EXPECT_EQ(tree.code_dir, "/home/ana/marquill/src");
  EXPECT_EQ(tree.install_root, "/home/ana/marquill");
  // Only the layout changes, so the difference in the results comes from it alone: the code folder
  // moves from the tree's src to the executable's folder, and the install root becomes that
  // folder's parent.
  facts.layout = Layout::packaged;
  StartupValues packaged = startup_values(facts);
  EXPECT_EQ(packaged.code_dir, "/opt/app/bin");
  EXPECT_EQ(packaged.install_root, "/opt/app");
}

// An installed Linux program uses the system's FFmpeg unless one is put beside it; the other
// systems never search PATH.
TEST(Startup, PackagedLinuxProgramFallsBackToTheFfmpegOnPath) {
  // The third row finds no FFmpeg anywhere and still expects the path beside the program, so
  // FFMPEG_PATH is never left empty. The macOS and Windows rows offer one on PATH to show that it
  // is ignored.
  const struct {
    Os os;
    bool beside;
    fs::path on_path;
    fs::path ffmpeg;
  } cases[] = {
      {Os::gnu_linux, false, "/usr/bin/ffmpeg", "/usr/bin/ffmpeg"},
      {Os::gnu_linux, true, "/usr/bin/ffmpeg", "/opt/app/bin/ffmpeg"},
      {Os::gnu_linux, false, {}, "/opt/app/bin/ffmpeg"},
      {Os::macos, false, "/usr/local/bin/ffmpeg", "/opt/app/bin/ffmpeg"},
      {Os::windows, false, "C:/ffmpeg/ffmpeg.exe", "/opt/app/bin/ffmpeg.exe"},
  };
  for (const auto& c : cases) {
    StartupFacts facts = facts_for({"", c.os, Layout::packaged, {}, {}, {}, {}, {}});
    // The flag alone says that an FFmpeg lies beside the program; nothing needs to exist in
    // /opt/app/bin.
    facts.ffmpeg_beside_executable = c.beside;
    facts.ffmpeg_on_path = c.on_path;
    EXPECT_EQ(startup_values(facts).FFMPEG_PATH, c.ffmpeg) << c.on_path;
  }
}

// Run from its tree, the program takes the tree's own FFmpeg; a Linux tree without one takes the
// system's, so that building writes nothing into the sources.
TEST(Startup, SourceTreeTakesItsOwnFfmpegAndALinuxTreeWithoutOneThePaths) {
  // The tree's tools folder is named after the system: linux, mac or windows. With no FFmpeg in
  // either place, the answer is again the tree's own path, here /home/ana/marquill/linux/ffmpeg.
  const struct {
    Os os;
    bool in_tools_folder;
    fs::path on_path;
    fs::path ffmpeg;
  } cases[] = {
      {Os::gnu_linux, true, "/usr/bin/ffmpeg", "/home/ana/marquill/linux/ffmpeg"},
      {Os::gnu_linux, false, "/usr/bin/ffmpeg", "/usr/bin/ffmpeg"},
      {Os::gnu_linux, false, {}, "/home/ana/marquill/linux/ffmpeg"},
      {Os::macos, false, "/usr/local/bin/ffmpeg", "/home/ana/marquill/mac/ffmpeg"},
  };
  for (const auto& c : cases) {
    StartupFacts facts = facts_for({"", c.os, Layout::source_tree, {}, {}, {}, {}, {}});
    facts.ffmpeg_in_tools_folder = c.in_tools_folder;
    facts.ffmpeg_on_path = c.on_path;
    EXPECT_EQ(startup_values(facts).FFMPEG_PATH, c.ffmpeg) << c.on_path;
  }
}

// A fallback log in /tmp that is a link or another user's file is left alone; the user's own
// folder takes its place, and the run says so once.
TEST(Startup, FallbackLogLeavesTmpWhenTheFileThereIsNotTheUsers) {
  // The replacement folder is the runtime folder if one is set, as in the second row, and
  // otherwise the place where the system keeps the program's logs. An error code made from empty
  // braces means no error.
  const struct {
    Os os;
    std::optional<fs::path> runtime_dir;
    std::error_code problem;
    fs::path fallback;
  } cases[] = {
      {Os::gnu_linux, std::nullopt, {}, "/tmp/overlay_debug.txt"},
      {Os::gnu_linux, fs::path("/run/user/1000"),
       std::make_error_code(std::errc::too_many_symbolic_link_levels),
       "/run/user/1000/CorvantaMarquill/overlay_debug.txt"},
      {Os::gnu_linux, std::nullopt, std::make_error_code(std::errc::too_many_symbolic_link_levels),
       "/home/ana/.local/state/CorvantaMarquill/overlay_debug.txt"},
      {Os::macos, std::nullopt, std::make_error_code(std::errc::too_many_symbolic_link_levels),
       "/home/ana/Library/Logs/CorvantaMarquill/overlay_debug.txt"},
  };
  for (const auto& c : cases) {
    // These facts are filled by hand and leave the layout at its default, since the case has no
    // say in it.
    StartupFacts facts;
    facts.host = host_conventions(c.os);
    facts.home = "/home/ana";
    facts.executable_dir = "/opt/app/bin";
    facts.xdg_runtime_dir = c.runtime_dir;
    facts.shared_fallback_problem = c.problem;
    const StartupValues values = startup_values(facts);
    EXPECT_EQ(values.FALLBACK_LOG, c.fallback);
    // A warning must be there exactly when there is a problem; an error code counts as true when
    // it holds an error.
    EXPECT_EQ(values.fallback_warning.empty(), !c.problem) << values.fallback_warning;
    if (c.problem) {
      // The system's wording of an error differs between libraries, so the expected text takes it
      // from the same error code instead of spelling it out.
      EXPECT_EQ(values.fallback_warning, "WARNING: /tmp/overlay_debug.txt cannot be used (" +
                                             c.problem.message() + "); the fallback log is " +
                                             values.FALLBACK_LOG.string() + " instead");
    }
  }
}

TEST(Startup, CreatesTheLogFolderWithItsParents) {
  testing::TempDir dir;
  StartupFacts facts = facts_for({"", Os::macos, Layout::packaged, {}, {}, {}, {}, {}});
  // startup really creates folders, so the home has to be a temporary one before the call; the
  // invented /home/ana would be touched otherwise.
  facts.home = dir.path();
  StartupValues values = startup(facts);
  EXPECT_TRUE(fs::is_directory(dir / "Library/Logs/CorvantaMarquill"));
  startup(facts);  // an existing folder is no error
  EXPECT_EQ(values.LOG_FILE, dir / "Library/Logs/CorvantaMarquill/overlay_log.txt");
}

TEST(Startup, ThisTestProgramRunsFromItsOwnBuildTree) {
  // These facts describe the running test program itself, so the test holds only while the binary
  // stays in its build tree. Finding main.cpp in the code folder shows that the source root is a
  // real one and not just a well-formed path.
  StartupFacts facts = host_startup_facts(host_conventions(host_os()));
  EXPECT_EQ(facts.layout, Layout::source_tree);
  EXPECT_TRUE(fs::exists(startup_values(facts).code_dir / "main.cpp"));
}

}  // namespace
}  // namespace marquill
