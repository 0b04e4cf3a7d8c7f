// What a run does with a copy whose source was changed after the copy was made: a change of
// time alone is none, a damaged or shorter source never costs the good copy, and a recording
// replaced by another of the same name leaves the old copy kept aside.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <regex>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kProgram = MARQUILL_EXECUTABLE;

std::string sh_quoted(const fs::path& path) {
  std::string quoted(1, '\'');  // appended, which g++ 12 does not misread as overlapping copies
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

void run_shell(const std::string& script) {
  ASSERT_EQ(testing::run_program({"/bin/sh", "-c", script}), 0) << script;
}

// Where the media data box of an MP4 file lies: [begin, end) of its body.
std::pair<std::size_t, std::size_t> media_data(const std::string& file) {
  for (std::size_t at = 0; at + 8 <= file.size();) {
    std::size_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(file[at + i]);
    if (file.compare(at + 4, 4, "mdat") == 0) return {at + 8, at + size};
    if (size < 8) break;
    at += size;
  }
  return {0, 0};
}

// The last 30 % of the recording's media overwritten in place, its boxes left whole, as a
// failing disk or a bad sync leaves it.
void damage_in_place(const fs::path& video, bool random) {
  std::string bytes = testing::read_file(video);
  const auto [begin, end] = media_data(bytes);
  ASSERT_LT(begin, end);
  std::mt19937 draw(37);
  for (std::size_t at = end - (end - begin) * 3 / 10; at < end; ++at) {
    bytes[at] = random ? static_cast<char>(draw()) : '\0';
  }
  testing::write_file(video, bytes);
}

// Whole seconds, rounded down to even ones, as FAT and exFAT keep them.
void truncate_times(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    const struct timespec times[2] = {{info.st_atim.tv_sec & ~1L, 0},
                                      {info.st_mtim.tv_sec & ~1L, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
}

void remake(const fs::path& video, const std::vector<std::string>& clip_args) {
  fs::remove(video);
  testing::make_clip(video, clip_args);
}

enum class Then { skipped, kept, replaced, kept_aside };

struct Change {
  const char* name;
  // Done to the captioned folder; returns the folder the next run is given.
  std::function<fs::path(const fs::path& folder)> make;
  Then then;
  const char* logged;  // part of a line the next run must log
};

const Change kChanges[] = {
    {"touch",
     [](const fs::path& folder) {
       run_shell("touch -d 2001-01-01 " + sh_quoted(folder / "Cam1.mp4"));
       return folder;
     },
     Then::skipped, "Skipping Cam1.mp4 - overlay already exists"},
    {"tar round trip",
     [](const fs::path& folder) {
       run_shell("cd " + sh_quoted(folder) + " && tar -cf ../footage.tar . && cd .. && " +
                 "mkdir restored && tar -xf footage.tar -C restored");
       return folder.parent_path() / "restored";
     },
     Then::skipped, "Skipping Cam1.mp4 - overlay already exists"},
    {"cp -a onto whole-second times",
     [](const fs::path& folder) {
       const fs::path moved = folder.parent_path() / "exfat";
       run_shell("cp -a " + sh_quoted(folder) + " " + sh_quoted(moved));
       truncate_times(moved);
       return moved;
     },
     Then::skipped, "Skipping Cam1.mp4 - overlay already exists"},
    {"30 % zeroed in place",
     [](const fs::path& folder) {
       damage_in_place(folder / "Cam1.mp4", false);
       return folder;
     },
     Then::kept, "ERROR: Cam1.mp4 changed since its copy was made, and now decodes with "},
    {"randomised in place",
     [](const fs::path& folder) {
       damage_in_place(folder / "Cam1.mp4", true);
       return folder;
     },
     Then::kept, "ERROR: Cam1.mp4 changed since its copy was made, and now decodes with "},
    {"cut short",
     [](const fs::path& folder) {
       const fs::path whole = folder.parent_path() / "whole.mp4";
       fs::rename(folder / "Cam1.mp4", whole);
       run_shell(sh_quoted(testing::test_ffmpeg()) + " -v error -i " + sh_quoted(whole) +
                 " -t 1.5 -c copy " + sh_quoted(folder / "Cam1.mp4"));
       return folder;
     },
     Then::kept,
     "ERROR: Cam1.mp4 changed since its copy was made, and now is shorter; the copy made from "
     "its earlier state is kept"},
    {"another recording of the same name",
     [](const fs::path& folder) {
       remake(folder / "Cam1.mp4", {"--seconds", "3", "--time", "1700003600"});
       return folder;
     },
     Then::kept_aside, " was made from another recording of the same name; it is kept as Cam1."},
    {"the same recording, longer (a completed upload)",
     [](const fs::path& folder) {
       remake(folder / "Cam1.mp4", {"--seconds", "5"});
       return folder;
     },
     Then::replaced, "Created: Cam1_overlay.mp4"},
};

class SourceChanged : public ::testing::TestWithParam<Change> {};

// Each row starts from a folder captioned once, changes it and runs again.
TEST_P(SourceChanged, TheGoodCopyIsNeverLost) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  const Change& change = GetParam();
  TempDir dir;
  const fs::path footage = dir / "footage";
  fs::create_directories(footage);
  testing::make_clip(footage / "Cam1.mp4", {"--seconds", "3", "--noise", "20"});
  ASSERT_EQ(testing::run_program_in(dir.path(), {kProgram, footage.string()}).status, 0);
  const std::string first_copy = testing::read_file(footage / "with_overlay" / "Cam1_overlay.mp4");

  const fs::path folder = change.make(footage);
  const testing::ProgramRun run = testing::run_program_in(dir.path(), {kProgram, folder.string()});
  EXPECT_NE(run.out.find(change.logged), std::string::npos) << run.out;
  EXPECT_EQ(run.status, change.then == Then::kept ? 1 : 0) << run.out;

  const fs::path copies = folder / "with_overlay";
  const std::string copy = testing::read_file(copies / "Cam1_overlay.mp4");
  EXPECT_EQ(copy == first_copy, change.then == Then::skipped || change.then == Then::kept);
  std::vector<std::string> kept_aside;
  for (const auto& entry : fs::directory_iterator(copies)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, std::regex(R"(Cam1\.\d{8}T\d{6}Z_overlay\.mp4)"))) {
      kept_aside.push_back(name);
      EXPECT_EQ(testing::read_file(entry.path()), first_copy);
    }
  }
  EXPECT_EQ(kept_aside.size(), change.then == Then::kept_aside ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Changes, SourceChanged, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace marquill
