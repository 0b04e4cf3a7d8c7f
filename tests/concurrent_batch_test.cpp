// The batch with three videos worked on at once, on its real workers, with file jobs that meet at
// a latch so that all three are in flight together. Built under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <string>
#include <thread>

#include "platform/interrupt.h"
#include "run/batch.h"
#include "run/exit_status.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::TempDir;

struct SilentDisplay : ProgressDisplay {
  void begin(int) override {}
  void before_file(int, int, const std::string&, const ProgressData&) override {}
  void in_flight(const std::vector<VideoProgress>&, const ProgressData&) override {}
  void finish(const ProgressData&, double) override {}
};

// Six videos, three at a time: each round of three meets at a latch, then sets the clock to the
// round's end, so every video takes a minute whatever order its round ends in.
class ThreeAtOnce : public ::testing::Test {
 protected:
  static constexpr int kVideos = 6;
  TempDir dir;
  CapturedLog captured;
  SilentDisplay display;
  HostConventions host = host_conventions(Os::gnu_linux);
  std::atomic<double> now{1000};
  std::latch rounds[2] = {std::latch(3), std::latch(3)};
  std::atomic<int> started{0};
  BatchSetup setup{.log = captured.target,
                   .host = host,
                   .default_folder = dir.path(),
                   .ffmpeg = testing::test_ffmpeg(),
                   .process_file = {},
                   .display = display,
                   .seconds_now = [this] { return now.load(); },
                   .jobs = JobsRequest{3}};

  ThreeAtOnce() {
    for (int i = 1; i <= kVideos; ++i) {
      std::ofstream(dir / name_of(i)) << "x";
    }
  }

  // "N.mp4"; built by appending, which g++ 12 does not misread as overlapping copies.
  static std::string name_of(int position) {
    std::string name = std::to_string(position);
    name += ".mp4";
    return name;
  }

  // The block a video's log gets from its job, after the run's own line.
  static std::vector<std::string> block_of(int position) {
    const std::string name = name_of(position);
    std::string first(1, '[');
    first += std::to_string(position);
    first += "/6] Processing: ";
    first += name;
    return {first, "Captioning " + name, "Captioned " + name};
  }

  FileResult job(const fs::path& video, const VideoWork& work) {
    const int position = std::stoi(video.stem().string());
    ++started;
    log(work.log, "Captioning " + video.filename().string());
    const int round = (position - 1) / 3;
    rounds[round].arrive_and_wait();
    log(work.log, "Captioned " + video.filename().string());
    now = 1000 + 60.0 * (round + 1);
    return {FileOutcome::success};
  }

  // The videos named in order on the command line, as the batch test's runs do.
  int run() {
    std::string selection;
    for (int i = 1; i <= kVideos; ++i) {
      selection += (dir / name_of(i)).string();
      selection += ',';
    }
    const std::vector<std::string> args = {"marquill", selection};
    return run_batch(setup, args, {args.begin() + 1, args.end()});
  }
};

TEST_F(ThreeAtOnce, EachVideosEntriesAreOneBlockAndTheEstimateSharesTheWorkers) {
  setup.process_file = [this](const fs::path& video, const VideoWork& work) {
    return job(video, work);
  };
  EXPECT_EQ(run(), kExitSuccess);
  EXPECT_TRUE(captured.has("Videos at once: 3"));
  for (int position = 1; position <= kVideos; ++position) {
    const std::vector<std::string> block = block_of(position);
    const long at = captured.index_of(block.front());
    ASSERT_GE(at, 0) << position;
    EXPECT_EQ(
        std::vector<std::string>(captured.entries.begin() + at, captured.entries.begin() + at + 3),
        block);
  }
  std::vector<std::string> estimates;
  for (const std::string& entry : captured.entries) {
    if (entry.starts_with("Progress: ")) estimates.push_back(entry);
  }
  // A minute a video, three at a time, as long as three are left.
  EXPECT_EQ(estimates,
            (std::vector<std::string>{"Progress: 1/6 complete. Estimated time remaining: 1m 40s",
                                      "Progress: 2/6 complete. Estimated time remaining: 1m 20s",
                                      "Progress: 3/6 complete. Estimated time remaining: 1m 0s",
                                      "Progress: 4/6 complete. Estimated time remaining: 1m 0s",
                                      "Progress: 5/6 complete. Estimated time remaining: 1m 0s"}));
  EXPECT_EQ(captured.entries.back(),
            "[  OK  ] Success: 6  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0\n\nTotal time: 2m 0s");
}

// A stop while three are in flight: each ends as interrupted, none is started after them, and
// the run ends as cancelled. The stop is asked for as the window's Close asks (status 0): a signal
// sent within this suite's processes, which also run under ThreadSanitizer, can be taken by the
// sanitizer's own thread and never handed on; the program's stop tests send the real signals.
// Run in a child process, since the request lasts for the process.
TEST_F(ThreeAtOnce, StopWithThreeInFlightStartsNoOtherAndEndsAsStopped) {
  const auto stop_with_three_in_flight = [this] {
    start_catching_interruptions();
    setup.process_file = [this](const fs::path&, const VideoWork&) {
      rounds[0].arrive_and_wait();
      if (++started == 3) request_stop_by_user();
      while (!stop_reason()) std::this_thread::yield();
      return FileResult{FileOutcome::interrupted};
    };
    const int status = run();
    const bool ended = started == 3 && captured.has("Processing cancelled by user") &&
                       !captured.has("[4/6] Processing: 4.mp4");
    std::exit(ended && status == 0 ? 0 : 1);
  };
  EXPECT_EXIT(stop_with_three_in_flight(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace marquill
