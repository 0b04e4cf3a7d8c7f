// The program working on several videos at once, with the stand-in FFmpeg: how many encodes run
// at a time, that each video is encoded once, that one failure stops no other video, and that the
// log keeps each video's entries together.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <regex>

#include "mp4/file_check.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::vector<std::string> kVideos = {"a", "b", "c", "d", "e"};

// The program installed in dir/bin with the stand-in as its FFmpeg, and the videos in
// dir/videos, copied from the clip made once.
void install(const fs::path& dir, const fs::path& clip) {
  fs::create_directories(dir / "bin");
  fs::copy_file(MARQUILL_EXECUTABLE, dir / "bin" / "marquill");
  fs::copy_file(testing::fake_ffmpeg(), dir / "bin" / "ffmpeg");
  fs::create_directories(dir / "videos");
  for (const std::string& name : kVideos) fs::copy_file(clip, dir / "videos" / (name + ".mp4"));
}

testing::ProgramRun run_with_jobs(const fs::path& dir, const std::string& jobs,
                                  const std::vector<std::string>& before = {}) {
  std::vector<std::string> command = {
      "XDG_STATE_HOME=" + (dir / "state").string(), "FAKE_FFMPEG_WRITE_OUTPUT=1",
      "FAKE_FFMPEG_ENCODE_SLEEP_MS=400", "FAKE_FFMPEG_ENCODES_TO=" + (dir / "encodes.txt").string(),
      "FAKE_FFMPEG_FAIL_SOURCE=c.mp4"};
  command.insert(command.end(), before.begin(), before.end());
  command.insert(command.end(), {(dir / "bin" / "marquill").string(), "--jobs", jobs, "videos"});
  return testing::run_program_in(dir, command);
}

// The most encodes that ran at one time, from the stand-in's marks, and how many started.
std::pair<int, int> most_at_once_and_started(const std::string& marks) {
  int running = 0, most = 0, started = 0;
  for (char mark : marks) {
    if (mark == '+') ++started, most = std::max(most, ++running);
    if (mark == '-') --running;
  }
  return {most, started};
}

// The log's entries, each with the lines that continue it.
std::vector<std::string> entries_of(const std::string& log) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t next = log.find("\n[20", start);
    next = next == std::string::npos ? log.size() : next + 1;
    entries.push_back(log.substr(start, next - start));
    start = next;
  }
  return entries;
}

// Which video an entry speaks of, by its name or its copy's; empty for none.
std::string video_named_in(const std::string& entry) {
  for (const std::string& name : kVideos) {
    if (entry.find(" " + name + ".mp4") != std::string::npos ||
        entry.find(name + "_overlay") != std::string::npos) {
      return name;
    }
  }
  return {};
}

// Each video's entries from its "[i/N] Processing:" entry on come together, naming no other.
void expect_one_block_a_video(const std::string& log) {
  static const std::regex block_start(R"(^\[[^\]]*\] \[\d+/\d+\] Processing: (\w+)\.mp4\n$)");
  std::string current;
  std::vector<std::string> seen;
  for (const std::string& entry : entries_of(log)) {
    std::smatch match;
    if (std::regex_match(entry, match, block_start)) {
      current = match[1];
      EXPECT_EQ(std::count(seen.begin(), seen.end(), current), 0) << current << " split\n" << log;
      seen.push_back(current);
      continue;
    }
    const std::string named = video_named_in(entry);
    if (!named.empty()) {
      EXPECT_EQ(named, current) << entry << log;
    }
  }
  EXPECT_EQ(seen.size(), kVideos.size()) << log;
}

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override { testing::make_clip(clip_dir_ / "clip.mp4", {"--seconds", "1"}); }
  fs::path clip() const { return clip_dir_ / "clip.mp4"; }

  TempDir clip_dir_;
};

TEST_F(Jobs, AtMostNEncodesAtOnceEachVideoOnceAndOneFailureStopsNoOther) {
  for (int jobs : {1, 2, 3}) {
    SCOPED_TRACE("--jobs " + std::to_string(jobs));
    TempDir dir;
    install(dir.path(), clip());
    const testing::ProgramRun run = run_with_jobs(dir.path(), std::to_string(jobs));
    EXPECT_EQ(run.status, 1) << run.out;
    const auto [most, started] = most_at_once_and_started(testing::read_file(dir / "encodes.txt"));
    EXPECT_EQ(started, 5);
    EXPECT_LE(most, jobs);
    if (jobs > 1) {
      EXPECT_GE(most, 2) << "the videos were worked on one at a time";
    }
    for (const std::string& name : kVideos) {
      const fs::path copy = dir / "videos" / "with_overlay" / (name + "_overlay.mp4");
      EXPECT_EQ(fs::exists(copy), name != "c") << name;
    }
    const std::string log =
        testing::read_file(dir / "state" / "CorvantaMarquill" / "overlay_log.txt");
    EXPECT_NE(log.find("Success: 4  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 1"), std::string::npos)
        << log;
    expect_one_block_a_video(log);
    EXPECT_EQ(log.find("Videos at once:") != std::string::npos, jobs > 1) << log;
  }
}

// The same run with the process kept to one CPU, as a busy machine or a batch system may keep it.
// The CPU is the first the test itself may use, which need not be CPU 0.
TEST_F(Jobs, AutoOnOneCpuWorksOnOneVideoAtATime) {
  cpu_set_t own;
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  int first = 0;
  while (!CPU_ISSET(first, &own)) ++first;
  TempDir dir;
  install(dir.path(), clip());
  const testing::ProgramRun run =
      run_with_jobs(dir.path(), "auto", {"taskset", "-c", std::to_string(first)});
  EXPECT_EQ(run.status, 1) << run.out;
  const std::string log =
      testing::read_file(dir / "state" / "CorvantaMarquill" / "overlay_log.txt");
  EXPECT_NE(
      log.find("] Videos at once: 1 (auto: 1 CPU(s), 320x240 videos, FFmpeg threads 1 each)\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(most_at_once_and_started(testing::read_file(dir / "encodes.txt")).first, 1);
}

}  // namespace
}  // namespace marquill
