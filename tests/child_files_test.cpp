#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/output_naming.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What a child of the program held: descriptor by descriptor, what each leads to, as ls shows
// /proc/<pid>/fd ("pipe:[…]", a path); the stand-in's own script is left out.
using HeldFiles = std::map<int, std::string>;

HeldFiles held_files(const fs::path& listing, const fs::path& script) {
  HeldFiles held;
  std::istringstream lines(testing::read_file(listing));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::size_t number = line.rfind(' ', arrow - 1) + 1;
    const std::string target = line.substr(arrow + 4);
    if (target != script.string()) held[std::stoi(line.substr(number, arrow - number))] = target;
  }
  return held;
}

bool is_pipe(const std::string& target) {
  return target.starts_with("pipe:");
}

// Three videos at once, one of which only FFmpeg can read: every FFmpeg the program starts (the
// version question, the stream extraction, the encodes) holds its standard streams and the files
// of its own video, and nothing of the other videos'.
TEST(ChildFiles, EachFfmpegHoldsOnlyItsOwnVideosFiles) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc here to look into";
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "videos");
  fs::create_directories(dir / "fds");
  fs::copy_file(MARQUILL_EXECUTABLE, dir / "bin" / "marquill");
  const fs::path script = dir / "bin" / "ffmpeg";
  testing::write_script(
      script,
      "phase=other\n"
      "for a; do case \"$a\" in -version) phase=version;; -bsf:v) phase=extraction;;"
      " -vf) phase=encode;; esac; done\n"
      // Listed from a background job, so that its redirection is not the script's own.
      "ls -l /proc/$$/fd > '" +
          (dir / "fds").string() + "'/$phase.$$ & wait $!\n" + "exec '" +
          testing::test_ffmpeg().string() + "' \"$@\"\n");
  for (const char* name : {"a.mp4", "b.mp4"}) {
    testing::make_clip(dir / "videos" / name, {"--seconds", "1"});
  }
  ASSERT_EQ(testing::run_program({testing::test_ffmpeg().string(), "-v", "error", "-f", "lavfi",
                                  "-i", "testsrc=size=160x120:rate=10", "-t", "1", "-c:v", "mpeg4",
                                  (dir / "videos" / "c.mp4").string()}),
            0);
  const testing::ProgramRun run = testing::run_program_in(
      dir.path(), {"XDG_STATE_HOME=" + (dir / "state").string(),
                   (dir / "bin" / "marquill").string(), "--jobs", "3", "videos"});
  ASSERT_EQ(run.status, 0) << run.out;

  std::map<std::string, int> phases;
  for (const auto& entry : fs::directory_iterator(dir / "fds")) {
    const std::string phase = entry.path().stem().string();
    ++phases[phase];
    const HeldFiles held = held_files(entry.path(), script);
    SCOPED_TRACE(phase + ": " + testing::read_file(entry.path()));
    ASSERT_GE(held.size(), 3u);
    EXPECT_EQ(held.at(0), "/dev/null");
    EXPECT_TRUE(is_pipe(held.at(1)));
    if (phase == "version") {
      EXPECT_EQ(held.at(2), "/dev/null");
    } else {
      EXPECT_TRUE(is_pipe(held.at(2)));
    }
    const std::size_t own = phase == "encode" ? 2 : phase == "extraction" ? 1 : 0;
    ASSERT_EQ(held.size(), 3 + own);
    if (own == 0) continue;
    const fs::path source = held.at(3);
    EXPECT_EQ(source.parent_path(), dir / "videos");
    if (own == 2) {
      const fs::path copy = held.at(4);
      EXPECT_EQ(copy.parent_path(), dir / "videos" / "with_overlay");
      EXPECT_TRUE(is_temporary_of(source, copy.filename())) << copy;
    }
  }
  EXPECT_EQ(phases["encode"], 3);
  EXPECT_EQ(phases["version"], 1);
  EXPECT_GE(phases["extraction"], 1) << "c.mp4 is read by FFmpeg alone";
  EXPECT_EQ(phases["other"], 0);
}

}  // namespace
}  // namespace marquill
