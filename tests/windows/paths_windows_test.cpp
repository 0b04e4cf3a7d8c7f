/*
 * Checks how paths, environment variables and program lookup behave on Windows. Each test builds
 * its files in a temporary folder or sets variables for its own scope, then compares the results
 * as UTF-8 text or paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/paths.h"
#include "run/batch.h"
#include "test_support.h"
#include "windows_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TempDir;

std::vector<std::string> names_below(const fs::path& folder) {
  std::vector<std::string> names;
  testing::CapturedLog captured;
  for (const fs::path& video : videos_in_folder(captured.target, folder)) {
    // Relative names with backslashes keep the expected lists independent of where the temporary
    // folder lies.
    names.push_back(path_to_utf8(video.lexically_relative(folder).make_preferred()));
  }
  // Directory order is unspecified, so sort; bytes are compared, which puts "B.MP4" before
  // "a.mp4".
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PathsWindows, FolderWalkMatchesMp4WithoutRegardToCase) {
  TempDir dir;
  for (const char* name :
       {"a.mp4", "B.MP4", "sub\\c.Mp4", "sub\\deep\\\xC3\xA9t\xC3\xA9.mP4", "notes.txt",
        "clip.mp4.txt", "with_overlay\\a_overlay.mp4", "x_OVERLAY.MP4"}) {
    const fs::path file = dir.path() / path_from_utf8(name);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  EXPECT_EQ(names_below(dir.path()),
            (std::vector<std::string>{"B.MP4", "a.mp4", "sub\\c.Mp4",
                                      "sub\\deep\\\xC3\xA9t\xC3\xA9.mP4"}));
}

TEST(PathsWindows, EnvironmentIsReadAsItIsNowWithEveryCharacter) {
  // The last character lies outside the Basic Multilingual Plane, so it takes a surrogate pair in
  // UTF-16.
  const std::string home = "C:\\Users\\\xE7\x94\xB0\xE4\xB8\xAD \xF0\x9F\x98\x80";
  ScopedEnvironment env({{"USERPROFILE", home}, {"MARQUILL_EMPTY", ""}});
  EXPECT_EQ(home_directory(), path_from_utf8(home));
  // Set but empty must stay distinct from unset, which gives nullopt.
  EXPECT_EQ(environment_variable("MARQUILL_EMPTY"), std::string());
  EXPECT_EQ(environment_variable("MARQUILL_NEVER_SET"), std::nullopt);
  // Far longer than MAX_PATH (260), so a fixed buffer of that size would fail here.
  const std::string long_value(5000, 'v');
  ScopedEnvironment longer({{"MARQUILL_LONG", long_value}});
  EXPECT_EQ(environment_variable("MARQUILL_LONG"), long_value);
}

TEST(PathsWindows, ProgramsAreLookedUpInThePathFoldersOnly) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::copy_file(testing::fake_ffmpeg(), dir / "bin" / "tool.exe");
  fs::copy_file(testing::fake_ffmpeg(), dir / "here.exe");
  testing::ScopedWorkingFolder here(dir.path());
  // The first folder does not exist, so the lookup has to carry on to the second.
  ScopedEnvironment env(
      {{"PATH", path_to_utf8(dir / "missing") + ";" + path_to_utf8(dir / "bin")}});
  EXPECT_EQ(find_program("tool"), dir / "bin" / "tool.exe");
  EXPECT_EQ(find_program("tool.exe"), dir / "bin" / "tool.exe");
  // here.exe sits in the working folder, which PATH does not list, so the result is an empty path.
  EXPECT_EQ(find_program("here"), fs::path());
}

}  // namespace
}  // namespace marquill
