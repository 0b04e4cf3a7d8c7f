// The whole program stopped in each phase of a run by each way a user stops it: kill, a closed
// terminal, and a terminal's Ctrl-C, which reaches FFmpeg as well. Each stop must end the run
// within a few seconds with 128 + the signal's number, take every FFmpeg along, and leave nothing
// in with_overlay/ but whole copies.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "grouped_program.h"
#include "mp4/file_check.h"
#include "platform/process.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

const std::string kProgram = MARQUILL_EXECUTABLE;

struct Stop {
  std::string name;
  int signal_number;
  bool to_group;  // as a terminal sends Ctrl-C: to the program and its FFmpeg
};

const Stop kStops[] = {
    {"Term", SIGTERM, false}, {"Hangup", SIGHUP, false}, {"CtrlC", SIGINT, true}};

// A copy installed in the folder with the given FFmpeg beside it, run in a process group of its
// own, standard input empty, both outputs into console.txt.
class ProgramInGroup : public testing::GroupedProgram {
 public:
  ProgramInGroup(const fs::path& dir, const std::vector<std::string>& env,
                 const std::string& selection, int jobs = 1)
      : GroupedProgram(
            {(dir / "bin" / "marquill").string(), "--jobs", std::to_string(jobs), selection},
            environment(dir, env), dir, dir / "console.txt") {}

  void send(const Stop& stop) const { signal(stop.signal_number, stop.to_group); }

 private:
  static std::vector<std::string> environment(const fs::path& dir,
                                              const std::vector<std::string>& env) {
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                            "XDG_STATE_HOME=" + (dir / "state").string()};
    environment.insert(environment.end(), env.begin(), env.end());
    return environment;
  }
};

bool appears_within(const fs::path& file, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Whether a file under the prefix in the folder (a temporary copy) holds more than the bytes
// within the time: the encode is well under way.
bool copy_grows_past(const fs::path& folder, const std::string& prefix, std::uintmax_t bytes,
                     std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(folder, missing)) {
      std::error_code gone;
      if (entry.path().filename().string().starts_with(prefix) &&
          fs::file_size(entry.path(), gone) > bytes && !gone) {
        return true;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The names in with_overlay/ that are not whole copies, the record table aside.
std::vector<std::string> not_whole_copies(const fs::path& videos) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(videos / "with_overlay", missing)) {
    const std::string name = entry.path().filename().string();
    if (name == "captions.csv") continue;  // the record table of the copies made before the stop
    if (!name.ends_with("_overlay.mp4") || !check_mp4_file(entry.path()).whole()) {
      names.push_back(name);
    }
  }
  return names;
}

std::string run_log(const fs::path& dir) {
  return testing::read_file(dir / "state" / "CorvantaMarquill" / "overlay_log.txt");
}

// Installs the program in dir/bin beside an FFmpeg stand-in made of the script.
void install(const fs::path& dir, const std::string& ffmpeg_script) {
  fs::create_directories(dir / "bin");
  fs::copy_file(kProgram, dir / "bin" / "marquill");
  testing::write_script(dir / "bin" / "ffmpeg",
                        "REAL='" + testing::test_ffmpeg().string() + "'\n" + ffmpeg_script);
}

// Which FFmpeg run of the program this is: the version check, the stream extraction (whose
// opening is the codec probe), the encode, or another.
const std::string kPhaseOfRun =
    "phase=other\n"
    "for a; do case \"$a\" in -version) phase=version;; -bsf:v) phase=extraction;;"
    " -vf) phase=encode;; esac; done\n";

// The stand-in stalls in the phase named by STALL, writing without end into a pipe: standard
// error for the probe (nothing on standard output, so the codec is never shown), standard output
// elsewhere. The version check comes only after a failed video, so for it the encode fails. It
// ignores the signals a terminal sends its whole group, as a real FFmpeg blocked in a write stays
// blocked, so only a kill ends it. For "between", it encodes the first video for real and then
// sends the stop itself, before the next video begins, marking when it does.
const std::string kStallingFfmpeg =
    kPhaseOfRun +
    "deaf() { trap '' INT TERM HUP; }\n"
    "if [ \"$STALL\" = between ] && [ $phase = encode ]; then\n"
    "  deaf; \"$REAL\" \"$@\" || exit; : > \"$MARK\"; kill -s \"$SIGNAL\" -- \"$TARGET$PPID\"; "
    "exit 0\n"
    "fi\n"
    "if [ \"$STALL\" = version ] && [ $phase = encode ]; then exit 1; fi\n"
    "if [ \"$STALL\" = probe ] && [ $phase = extraction ]; then\n"
    "  deaf; : > \"$MARK\"; exec yes marquill-stand-in >&2\n"
    "fi\n"
    "if [ \"$STALL\" = $phase ]; then deaf; : > \"$MARK\"; exec yes marquill-stand-in; fi\n"
    "exec \"$REAL\" \"$@\"\n";

// The program reads H.264 and HEVC MP4s itself; FFmpeg reads the stream only of a video the
// program cannot follow, such as MPEG-4 Visual in an MP4.
void make_clip_only_ffmpeg_reads(const fs::path& file) {
  ASSERT_EQ(testing::run_program({testing::test_ffmpeg().string(), "-v", "error", "-f", "lavfi",
                                  "-i", "testsrc=size=160x120:rate=10", "-t", "1", "-c:v", "mpeg4",
                                  file.string()}),
            0);
}

struct StallCase {
  std::string phase;
  Stop stop;
  int jobs;  // videos at once: with two, the stop meets both
};

void PrintTo(const StallCase& c, std::ostream* out) {
  *out << c.phase << " " << c.stop.name << " jobs " << c.jobs;
}

class StopInEveryPhase : public ::testing::TestWithParam<StallCase> {};

TEST_P(StopInEveryPhase, EndsWithItsStatusAndLeavesNoFfmpegNorPartialCopy) {
  const StallCase& c = GetParam();
  TempDir dir;
  install(dir.path(), kStallingFfmpeg);
  fs::create_directories(dir / "videos");
  for (const char* name : {"a.mp4", "b.mp4"}) {
    if (c.phase == "probe" || c.phase == "extraction") {
      make_clip_only_ffmpeg_reads(dir / "videos" / name);
    } else {
      testing::make_clip(dir / "videos" / name, {"--seconds", "1"});
    }
  }
  const fs::path mark = dir / "stalled";
  ProgramInGroup run(dir.path(),
                     {"STALL=" + c.phase, "MARK=" + mark.string(),
                      "SIGNAL=" + std::string(sigabbrev_np(c.stop.signal_number)),
                      c.stop.to_group ? "TARGET=-" : "TARGET="},
                     "videos", c.jobs);
  ASSERT_TRUE(appears_within(mark, 60s)) << testing::read_file(dir / "console.txt");
  if (c.phase != "between") run.send(c.stop);
  const auto started = Clock::now();
  const std::optional<int> status = run.wait_for_end(20s);
  ASSERT_TRUE(status) << "the run hangs; " << testing::read_file(dir / "console.txt");
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_EQ(*status, 128 + c.stop.signal_number) << testing::read_file(dir / "console.txt");
  EXPECT_FALSE(run.group_left()) << "an FFmpeg outlived the program";
  EXPECT_EQ(not_whole_copies(dir / "videos"), std::vector<std::string>{});
  const std::string log = run_log(dir.path());
  EXPECT_NE(log.find("] Processing interrupted\n"), std::string::npos) << log;
  if (c.phase == "version") {
    // Its one failure is the encode that has FFmpeg checked; the check, stopped, says nothing.
    EXPECT_EQ(log.find("Cannot run FFmpeg"), std::string::npos) << log;
  } else {
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << "a stop is no failure\n" << log;
  }
  if (c.phase == "between") {
    EXPECT_EQ(log.find("[2/2] Processing"), std::string::npos) << log;
  }
}

// "between" needs one video at a time: with two at once there is no moment between videos.
std::vector<StallCase> stall_cases() {
  std::vector<StallCase> cases;
  for (const char* phase : {"version", "probe", "extraction", "encode", "between"}) {
    for (const Stop& stop : kStops) {
      cases.push_back({phase, stop, 1});
      if (std::string_view(phase) != "between") cases.push_back({phase, stop, 2});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Stops, StopInEveryPhase, ::testing::ValuesIn(stall_cases()),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                           return info.param.phase + "_" + info.param.stop.name +
                                  (info.param.jobs > 1 ? "_Jobs2" : "");
                         });

// Two Ctrl-Cs the time apart: the run ends at once with the signal's status, takes every FFmpeg
// along and leaves nothing in videos/with_overlay/ but whole copies.
void ctrl_c_twice_leaves_nothing(ProgramInGroup& run, const fs::path& dir,
                                 std::chrono::milliseconds apart) {
  run.send(kStops[2]);
  std::this_thread::sleep_for(apart);
  run.send(kStops[2]);
  const std::optional<int> status = run.wait_for_end(20s);
  ASSERT_TRUE(status) << "the run hangs; " << testing::read_file(dir / "console.txt");
  EXPECT_EQ(*status, 128 + SIGINT);
  EXPECT_FALSE(run.group_left()) << "an FFmpeg outlived the program";
  EXPECT_EQ(not_whole_copies(dir / "videos"), std::vector<std::string>{});
}

// A second Ctrl-C ends the program at once, in the middle of its cleanup after the first: the
// temporary copy and the claim of the video in flight go all the same.
TEST(StopTwice, TwoCtrlCsAMillisecondApartLeaveNothingBesideTheCopies) {
  TempDir dir;
  install(dir.path(), kStallingFfmpeg);
  fs::create_directories(dir / "videos");
  testing::make_clip(dir / "videos" / "a.mp4", {"--seconds", "1"});
  const fs::path mark = dir / "stalled";
  ProgramInGroup run(dir.path(), {"STALL=encode", "MARK=" + mark.string()}, "videos");
  ASSERT_TRUE(appears_within(mark, 60s)) << testing::read_file(dir / "console.txt");
  ctrl_c_twice_leaves_nothing(run, dir.path(), 1ms);
}

// With many videos in flight, every one of them has its temporary copy and its claim noted for a
// second Ctrl-C, however many the run works on at once.
TEST(StopTwice, TwoCtrlCsAtTwentyFourAtOnceLeaveNothingBesideTheCopies) {
  constexpr int kVideos = 24;
  TempDir dir;
  install(dir.path(), kPhaseOfRun +
                          "if [ $phase = encode ]; then trap '' INT TERM HUP; : > \"$MARKS/$$\"; "
                          "exec yes marquill-stand-in; fi\n"
                          "exec \"$REAL\" \"$@\"\n");
  fs::create_directories(dir / "videos");
  testing::make_clip(dir / "videos" / "v0.mp4", {"--seconds", "1"});
  for (int i = 1; i < kVideos; ++i) {
    std::string name = std::to_string(i);  // appended, which g++ 12 does not misread as overlaps
    name += ".mp4";
    fs::copy_file(dir / "videos" / "v0.mp4", dir / "videos" / ("v" + name));
  }
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    const fs::path marks = dir / "marks" / std::to_string(trial);
    fs::create_directories(marks);
    ProgramInGroup run(dir.path(), {"MARKS=" + marks.string()}, "videos", kVideos);
    const auto all_by = Clock::now() + 60s;
    auto in_flight = [&] {
      return std::distance(fs::directory_iterator(marks), fs::directory_iterator());
    };
    while (in_flight() < kVideos && Clock::now() < all_by) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(in_flight(), kVideos) << testing::read_file(dir / "console.txt");
    ctrl_c_twice_leaves_nothing(run, dir.path(), 3ms);
  }
}

// The real FFmpeg on a recording of a few hundred MB, stopped while it encodes; the stand-in only
// marks when that run begins. The program reads such a recording's camera record from its boxes,
// with no FFmpeg run to stop before the encode.
TEST(StopWithRealFfmpeg, LongRecordingStopsCleanlyWhileEncoded) {
  TempDir dir;
  install(dir.path(), kPhaseOfRun +
                          "[ $phase = \"$MARK_PHASE\" ] && : > \"$MARK\"\n"
                          "exec \"$REAL\" \"$@\"\n");
  testing::make_clip(dir / "clip.mp4", {"--seconds", "2", "--size", "640x360", "--noise", "60"});
  {
    std::ofstream list(dir / "list.txt");
    for (int i = 0; i < 30; ++i) list << "file '" << (dir / "clip.mp4").string() << "'\n";
  }
  fs::create_directories(dir / "videos");
  ASSERT_EQ(testing::run_program({testing::test_ffmpeg().string(), "-v", "error", "-f", "concat",
                                  "-safe", "0", "-i", (dir / "list.txt").string(), "-c", "copy",
                                  (dir / "videos" / "long.mp4").string()}),
            0);
  ASSERT_GT(fs::file_size(dir / "videos" / "long.mp4"), 150'000'000u);

  const struct {
    std::string phase;
    std::string never_logged;  // shows that the stop came in that phase
  } phases[] = {{"encode", "Created:"}};
  for (const auto& p : phases) {
    for (const Stop& stop : kStops) {
      SCOPED_TRACE(p.phase + " " + stop.name);
      const fs::path mark = dir / "started";
      fs::remove(mark);
      fs::remove(dir / "state" / "CorvantaMarquill" / "overlay_log.txt");
      ProgramInGroup run(dir.path(), {"MARK_PHASE=" + p.phase, "MARK=" + mark.string()}, "videos");
      ASSERT_TRUE(appears_within(mark, 60s)) << testing::read_file(dir / "console.txt");
      ASSERT_TRUE(copy_grows_past(dir / "videos" / "with_overlay", ".long~", 1 << 20, 60s))
          << testing::read_file(dir / "console.txt");
      run.send(stop);
      const auto started = Clock::now();
      const std::optional<int> status = run.wait_for_end(20s);
      ASSERT_TRUE(status) << "the run hangs; " << testing::read_file(dir / "console.txt");
      EXPECT_LT(Clock::now() - started, 5s);
      EXPECT_EQ(*status, 128 + stop.signal_number);
      EXPECT_FALSE(run.group_left()) << "an FFmpeg outlived the program";
      EXPECT_EQ(not_whole_copies(dir / "videos"), std::vector<std::string>{});
      const std::string log = run_log(dir.path());
      EXPECT_NE(log.find("] Processing interrupted\n"), std::string::npos) << log;
      EXPECT_EQ(log.find(p.never_logged), std::string::npos) << log;
    }
  }
}

// Another local user, who can read the videos, write into with_overlay/ and lock what they can
// read, as on a shared footage folder.
std::vector<std::string> as_nobody(std::vector<std::string> argv) {
  argv.insert(argv.begin(),
              {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  return argv;
}

// One clip in videos/, with_overlay/ made and open to every user, as a shared folder is.
void shared_folder(const fs::path& dir) {
  install(dir, "exec \"$REAL\" \"$@\"\n");
  fs::create_directories(dir / "videos" / "with_overlay");
  testing::make_clip(dir / "videos" / "a.mp4", {"--seconds", "1"});
  for (const fs::path& folder : {dir, dir / "videos", dir / "videos" / "with_overlay"}) {
    fs::permissions(folder, fs::perms::all);
  }
}

bool table_locked(const fs::path& table) {
  const int fd = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
  const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (fd >= 0) ::close(fd);
  return locked;
}

// Whoever can read the record table can lock it for as long as they like: the copy is still
// made, and its row is given up with a warning after a while, or at once on a Ctrl-C.
void table_locked_by_another_user_costs_only_its_row(bool ctrl_c) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  TempDir dir;
  shared_folder(dir.path());
  const fs::path table = dir / "videos" / "with_overlay" / "captions.csv";
  testing::write_file(table, "");
  fs::permissions(table, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
  Expected<ChildProcess> holder = ChildProcess::start(
      as_nobody({"/usr/bin/flock", "-s", "-o", table.string(), "/bin/sleep", "30"}), {});
  ASSERT_TRUE(holder) << holder.error().message();
  const auto locked_by = Clock::now() + 10s;
  while (!table_locked(table) && Clock::now() < locked_by) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(table_locked(table));

  ProgramInGroup run(dir.path(), {}, "videos");
  if (ctrl_c) {
    ASSERT_TRUE(appears_within(dir / "videos" / "with_overlay" / "a_overlay.mp4", 60s));
    run.send(kStops[2]);
  }
  const std::optional<int> status = run.wait_for_end(ctrl_c ? 3s : 15s);
  ASSERT_TRUE(status) << "the run hangs on the lock; " << testing::read_file(dir / "console.txt");
  EXPECT_EQ(*status, ctrl_c ? 128 + SIGINT : 0);
  const std::string log = run_log(dir.path());
  EXPECT_NE(log.find("WARNING: a_overlay.mp4 could not be added to with_overlay/captions.csv: " +
                     std::string(ctrl_c ? "the run was stopped"
                                        : "the table is locked by "
                                          "another program")),
            std::string::npos)
      << log;
  EXPECT_TRUE(check_mp4_file(dir / "videos" / "with_overlay" / "a_overlay.mp4").whole());
}

// Two tests rather than two rows of one: ctest cannot read back the time a row took (its name
// holds its printed value, spaces and all), and so would start the ten seconds of the wait last.
TEST(OtherUsers, TableLockedByAnotherUserCostsOnlyItsRowWhenWaitedOut) {
  table_locked_by_another_user_costs_only_its_row(false);
}

TEST(OtherUsers, TableLockedByAnotherUserCostsOnlyItsRowWhenStoppedByCtrlC) {
  table_locked_by_another_user_costs_only_its_row(true);
}

// A FIFO another user made at the copy's name would block an open of it for good.
TEST(OtherUsers, FifoAtTheCopysNameIsRefusedWithoutHanging) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
  TempDir dir;
  shared_folder(dir.path());
  const fs::path copy = dir / "videos" / "with_overlay" / "a_overlay.mp4";
  ASSERT_EQ(testing::run_program(as_nobody({"/usr/bin/mkfifo", copy.string()})), 0);
  ProgramInGroup run(dir.path(), {}, "videos");
  const std::optional<int> status = run.wait_for_end(15s);
  ASSERT_TRUE(status) << "the run hangs on the FIFO; " << testing::read_file(dir / "console.txt");
  EXPECT_EQ(*status, 1);
  const std::string log = run_log(dir.path());
  EXPECT_NE(log.find("a_overlay.mp4 is not a file; nothing is written there"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace marquill
