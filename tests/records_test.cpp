// What a run tells before and proves after: the dry run's table, the record table of the copies
// made, the copies' dates, and the stop when the copies' disk is full.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kProgram = MARQUILL_EXECUTABLE;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The logged line of the dry run's table that names the video.
std::string row_of(const std::string& out, const std::string& video) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("]   " + video + " ") != std::string::npos) return line;
  }
  return {};
}

std::string sha256sum(const fs::path& file) {
  const std::vector<unsigned char> out =
      testing::program_output({"/usr/bin/sha256sum", file.string()});
  return std::string(out.begin(), out.end()).substr(0, 64);
}

std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream parts(line);
  for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
  return fields;
}

TEST(Records, DryRunSaysWhatARunWouldDoWithEachKindOfVideoAndWritesNothing) {
  TempDir dir;
  const fs::path videos = dir / "footage";
  fs::create_directories(videos / "with_overlay");
  testing::make_clip(videos / "dock.mp4", {"--name", "Dock 2", "--offset", "-5"});
  testing::make_clip(videos / "done.mp4", {});
  fs::copy_file(videos / "done.mp4", videos / "with_overlay" / "done_overlay.mp4");
  testing::make_clip(videos / "plain.mp4", {"--frames", "none"});
  std::ofstream(videos / "text.mp4") << "not a video";
  const std::string whole = testing::read_file(videos / "dock.mp4");
  testing::write_file(videos / "cut.mp4", whole.substr(0, whole.size() / 2));
  testing::make_clip(videos / "clash.mp4", {});
  fs::copy_file(videos / "clash.mp4", videos / "clash.MP4");
  const std::vector<std::string> before = names_in(videos);

  const testing::ProgramRun run =
      testing::run_program_in(dir.path(), {kProgram, "--dry-run", videos.string()});
  // A run over them would end failed, as two of them would fail.
  EXPECT_EQ(run.status, 1) << run.out;
  const struct {
    std::string video, row_part;
  } kRows[] = {
      {"dock.mp4", "Dock 2  2023-11-14 17:13:20  UTC-5   0m 2s   320x240 H.264  caption\n"},
      {"done.mp4", "skip: done\n"},
      {"plain.mp4", "caption: no camera data\n"},
      {"text.mp4", "fail: not a video\n"},
      {"cut.mp4", "fail: unfinished\n"},
  };
  for (const auto& row : kRows) {
    EXPECT_TRUE((row_of(run.out, row.video) + "\n").ends_with(row.row_part))
        << row.video << ": " << row_of(run.out, row.video) << "\n"
        << run.out;
  }
  // The walk's order decides which of the two comes second and is refused.
  EXPECT_NE((row_of(run.out, "clash.mp4") + row_of(run.out, "clash.MP4")).find("fail: name clash"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("]   Dock 2: 1 video(s), 0m 2s, 1 to caption\n"), std::string::npos);
  EXPECT_NE(run.out.find("] Dates: 2023-11-14 (the cameras' local time)\n"), std::string::npos);
  EXPECT_NE(run.out.find(" MB for 3 copy(ies) on the disk of " +
                         (videos / "with_overlay").string() + ", "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("FFmpeg command"), std::string::npos);
  EXPECT_EQ(names_in(videos), before);
  EXPECT_EQ(testing::read_file(dir / "overlay_log.txt"), run.out);
}

// With an output folder, each row ends in the path its copy would have, and the room is that of
// the output folder's disk; the output folder is not made.
TEST(Records, DryRunWithAnOutputFolderListsEachCopysPathAndWritesNothing) {
  TempDir dir;
  const fs::path videos = dir / "card";
  fs::create_directories(videos / "DCIM");
  fs::create_directories(dir / "loose");
  testing::make_clip(videos / "DCIM" / "dock.mp4", {"--name", "Dock 2"});
  testing::make_clip(dir / "loose" / "solo.mp4", {});
  const std::vector<std::string> before = names_in(dir.path());
  const fs::path out = dir / "copies";

  const testing::ProgramRun run = testing::run_program_in(
      dir.path(), {kProgram, "--dry-run", "--output", out.string(),
                   videos.string() + "," + (dir / "loose" / "solo.mp4").string()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("  A run would  Copy\n"), std::string::npos) << run.out;
  EXPECT_TRUE(
      row_of(run.out, "dock.mp4").ends_with(" " + (out / "card/DCIM/dock_overlay.mp4").string()))
      << run.out;
  EXPECT_TRUE(row_of(run.out, "solo.mp4").ends_with(" " + (out / "solo_overlay.mp4").string()))
      << run.out;
  EXPECT_NE(run.out.find(" MB for 2 copy(ies) on the disk of " + dir.path().string() + ", "),
            std::string::npos)
      << run.out;
  std::vector<std::string> after = names_in(dir.path());
  std::erase(after, "overlay_log.txt");
  EXPECT_EQ(after, before);
}

// Two runs share the folder; each copy made is one whole row, under one header, whose sums are
// those sha256sum gives, and each copy keeps its source's time.
TEST(Records, RunsAtOnceAppendWholeRowsWithTheSumsOfSourceAndCopy) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  const std::vector<std::string> names = {"a", "b", "c", "d"};
  fs::create_directories(dir / "clips");
  const auto filmed = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const std::string& name : names) {
    const fs::path clip = dir / "clips" / (name + ".mp4");
    testing::make_clip(clip, {"--seconds", "1", "--name", "Cam, \"" + name + "\""});
    fs::last_write_time(clip, filmed - std::chrono::seconds(names.size()));
  }
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  const std::string clips = (dir / "clips").string();
  testing::run_program_in(
      dir.path(), {"/bin/sh", "-c",
                   "(cd one && '" + kProgram + "' -j 2 '" + clips + "' >/dev/null) & (cd two && '" +
                       kProgram + "' '" + clips + "' >/dev/null) & wait"});

  const std::string table = testing::read_file(dir / "clips" / "with_overlay" / "captions.csv");
  std::istringstream lines(table);
  std::string header;
  std::getline(lines, header);
  EXPECT_EQ(csv_fields(header).front(), "source");
  std::vector<std::string> sources;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(line.ends_with('\r')) << line;
    // The camera name is the one quoted field: "Cam, ""a""" splits at its comma.
    const std::vector<std::string> fields = csv_fields(line.substr(0, line.size() - 1));
    ASSERT_EQ(fields.size(), 18u) << line;
    EXPECT_EQ(fields[16], "default") << "the setting that made the copy";
    EXPECT_EQ(fields[17], "libx264") << "the encoder that made the copy";
    const fs::path source = dir / "clips" / fields[0];
    const fs::path copy = dir / "clips" / "with_overlay" / fields[10];
    sources.push_back(fields[0]);
    EXPECT_EQ(fields[1], std::to_string(fs::file_size(source)));
    EXPECT_EQ(fields[3], sha256sum(source));
    EXPECT_EQ(fields[4] + "," + fields[5], "\"Cam, \"\"" + source.stem().string() + "\"\"\"");
    EXPECT_EQ(fields[6], "2023-11-14T22:13:20Z");
    EXPECT_EQ(fields[11], std::to_string(fs::file_size(copy)));
    EXPECT_EQ(fields[12], sha256sum(copy));
    EXPECT_TRUE(fields[15].starts_with("ffmpeg version ")) << fields[15];
    EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(source)) << copy;
  }
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4", "d.mp4"})) << table;
}

std::size_t times_in(const std::string& text, const std::string& part) {
  std::size_t times = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++times;
  }
  return times;
}

// A small file system, with room for one and a half copies: the first copy is made and the run
// stops before the second encode, naming the videos left. HEVC sources give copies twice their
// size, past the first guess: there the first encode runs out of room, and the run stops after it.
TEST(Records, AFullDiskStopsTheRunAtTheFirstCopyThatCannotFit) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const struct {
    std::string codec;
    bool room_of_copies;  // else of sources, which the first guess fits in and its copy does not
    int made, not_captioned;
  } kCases[] = {{"h264", true, 1, 2}, {"hevc", false, 0, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.codec);
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) {
      testing::make_clip(dir / (std::string(name) + ".mp4"),
                         {"--seconds", "3", "--codec", c.codec});
    }
    // The size of one copy, made on the roomy disk first.
    fs::create_directories(dir / "trial");
    fs::copy_file(dir / "a.mp4", dir / "trial" / "a.mp4");
    ASSERT_EQ(testing::run_program_in(dir.path(), {kProgram, "trial/a.mp4"}).status, 0);
    const std::uintmax_t copy = fs::file_size(dir / "trial" / "with_overlay" / "a_overlay.mp4");
    const std::uintmax_t source = fs::file_size(dir / "a.mp4");
    const std::uintmax_t half = (c.room_of_copies ? copy : source) * 3 / 2;
    ASSERT_TRUE(c.room_of_copies || copy > half + 16384) << "the HEVC copy fits after all";
    const std::uintmax_t room = (3 * source + half + 16384 + 4095) / 4096 * 4096;
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    const std::string options = "size=" + std::to_string(room);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    for (const char* name : {"a", "b", "c"}) {
      fs::copy_file(dir / (std::string(name) + ".mp4"), disk / (std::string(name) + ".mp4"));
    }
    const testing::ProgramRun run =
        testing::run_program_in(dir.path(), {kProgram, "--jobs", "1", disk.string()});
    ::umount(disk.c_str());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(times_in(run.out, "FFmpeg command"), 1u) << run.out;
    const std::regex stop(
        R"(\] ERROR: not enough free space in .*/disk/with_overlay for [abc]_overlay\.mp4 )"
        R"(\(about [0-9.]+ MB needed, [0-9.]+ MB free\); stopping with )" +
        std::to_string(c.not_captioned) + R"( video\(s\) not captioned\n)");
    EXPECT_TRUE(std::regex_search(run.out, stop)) << run.out;
    EXPECT_NE(run.out.find("]   Not captioned: " + disk.string()), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[  OK  ] Success: " + std::to_string(c.made) +
                           "  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 1"),
              std::string::npos);
  }
}

// The same small disk makes as many copies however many videos are worked on at once: a copy
// that does not fit beside those in flight waits for them, and the run stops only when none is in
// flight and the next copy still does not fit. Every video left is named.
TEST(Records, AsManyCopiesFitOnASmallDiskAtAnyJobs) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  constexpr int kVideos = 6;
  TempDir dir;
  testing::make_clip(dir / "v.mp4", {"--seconds", "3"});
  fs::create_directories(dir / "trial");
  fs::copy_file(dir / "v.mp4", dir / "trial" / "v.mp4");
  ASSERT_EQ(testing::run_program_in(dir.path(), {kProgram, "trial/v.mp4"}).status, 0);
  const std::uintmax_t copy = fs::file_size(dir / "trial" / "with_overlay" / "v_overlay.mp4");
  const std::uintmax_t source = fs::file_size(dir / "v.mp4");
  const std::uintmax_t room = (kVideos * source + 7 * copy / 2 + 65536 + 4095) / 4096 * 4096;
  std::map<int, int> made;
  for (const int jobs : {1, 2, 4}) {
    SCOPED_TRACE(jobs);
    const fs::path disk = dir / ("disk" + std::to_string(jobs));
    fs::create_directories(disk);
    const std::string options = "size=" + std::to_string(room);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    for (int i = 0; i < kVideos; ++i) {
      fs::copy_file(dir / "v.mp4", disk / (std::to_string(i) + "v.mp4"));
    }
    const testing::ProgramRun run = testing::run_program_in(
        dir.path(), {kProgram, "--jobs", std::to_string(jobs), disk.string()});
    for (const auto& entry : fs::directory_iterator(disk / "with_overlay")) {
      made[jobs] += entry.path().filename().string().ends_with("_overlay.mp4");
    }
    ::umount(disk.c_str());
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(times_in(run.out, "]   Not captioned: "),
              static_cast<std::size_t>(kVideos - made[jobs]))
        << run.out;
  }
  EXPECT_GE(made[1], 2);
  EXPECT_EQ(made[2], made[1]);
  EXPECT_EQ(made[4], made[1]);
}

}  // namespace
}  // namespace marquill
