#include "run/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::TempDir;

TEST(SplitSelection, TrimsPiecesAndDropsEmptyOnes) {
  struct Case {
    const char* argument;
    std::vector<std::string> pieces;
  };
  for (const Case& c : {Case{" a.mp4 , ,b", {"a.mp4", "b"}}, Case{"", {}}, Case{" , ,", {}},
                        Case{"one", {"one"}}, Case{"\tx y ,z\n", {"x y", "z"}}}) {
    EXPECT_EQ(split_selection(c.argument), c.pieces) << c.argument;
  }
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

std::vector<std::string> names_below(const fs::path& folder, Os os) {
  std::vector<std::string> names;
  for (const fs::path& video : videos_in_folder(folder, os)) {
    names.push_back(video.lexically_relative(folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VideosInFolder, WalksEveryDepthByTheSystemsNameRules) {
  TempDir dir;
  for (const char* name : {"a.mp4", "sub/deep/b.mp4", ".hidden.mp4", "C.MP4", "notes.txt",
                           "x_OVERLAY.mp4.bak.mp4", "with_overlay/a_overlay.mp4", "clip.mp4.txt"}) {
    touch(dir / name);
  }
  fs::create_directories(dir / "folder.mp4");
  EXPECT_EQ(names_below(dir.path(), Os::gnu_linux),
            (std::vector<std::string>{".hidden.mp4", "a.mp4", "folder.mp4", "sub/deep/b.mp4"}));
  EXPECT_EQ(
      names_below(dir.path(), Os::windows),
      (std::vector<std::string>{".hidden.mp4", "C.MP4", "a.mp4", "folder.mp4", "sub/deep/b.mp4"}));
}

// Records what the batch shows, and can ask to stop before a given video.
struct RecordingDisplay : ProgressDisplay {
  std::vector<std::string> calls;
  std::vector<std::string> estimates;
  int stop_before = 0;
  int asked = 0;

  void begin(int total) override { calls.push_back("begin " + std::to_string(total)); }
  bool stop_requested() override { return ++asked == stop_before; }
  void before_file(int position, int total, const std::string& name, const ProgressData&,
                   const std::string& estimate, double elapsed) override {
    calls.push_back("before " + std::to_string(position) + "/" + std::to_string(total) + " " +
                    name + " at " + std::to_string(static_cast<int>(elapsed)));
    estimates.push_back(estimate);
  }
  void file_succeeded(double seconds) override {
    calls.push_back("succeeded " + std::to_string(static_cast<int>(seconds)));
  }
  void finish(const ProgressData& tallies, double total) override {
    calls.push_back("finish " + std::to_string(tallies.success) + " " +
                    std::to_string(static_cast<int>(total)));
  }
};

// One scripted step of the file job: its outcome and how long it takes.
struct Step {
  std::optional<FileOutcome> outcome;
  double seconds;
};

class Batch : public ::testing::Test {
 protected:
  TempDir dir;
  CapturedLog captured;
  RecordingDisplay display;
  double now = 1000.0;
  std::vector<Step> steps;
  std::vector<fs::path> processed;
  BatchSetup setup{
      .log = captured.target,
      .os = Os::gnu_linux,
      .default_folder = dir.path(),
      .process_file = [this](const fs::path& video,
                             ProgressData& progress) { return fake_job(video, progress); },
      .display = display,
      .seconds_now = [this] { return now; }};

  std::optional<FileOutcome> fake_job(const fs::path& video, ProgressData& progress) {
    processed.push_back(video);
    const Step step = steps.at(processed.size() - 1);
    now += step.seconds;
    if (step.outcome == FileOutcome::success) ++progress.success;
    if (step.outcome == FileOutcome::skipped) ++progress.skipped;
    if (step.outcome == FileOutcome::failed) ++progress.failed;
    return step.outcome;
  }

  // Videos named 1.mp4, 2.mp4, ... in a folder of their own, given on the command line.
  void run_videos(std::vector<Step> scripted) {
    steps = std::move(scripted);
    std::string selection;
    for (std::size_t i = 1; i <= steps.size(); ++i) {
      touch(dir / (std::to_string(i) + ".mp4"));
      selection += (dir / (std::to_string(i) + ".mp4")).string() + ",";
    }
    run_batch(setup, {"marquill", selection});
  }

  std::vector<std::string> entries_starting_with(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const std::string& entry : captured.entries) {
      if (entry.starts_with(prefix)) found.push_back(entry);
    }
    return found;
  }
};

TEST_F(Batch, LogsItsStartAndTheSelectionAsFound) {
  touch(dir / "clips/a.mp4");
  touch(dir / "clips/more/b.mp4");
  touch(dir / "clips/more/c.mp4");
  touch(dir / "single/LOUD.MP4");
  steps = std::vector<Step>(5, Step{FileOutcome::success, 1});
  const std::string folder = (dir / "clips").string();
  const std::string file = (dir / "single/LOUD.MP4").string();
  run_batch(setup, {"marquill",
                    folder + " , " + file + ", " + (dir / "missing.mp4").string() + "," +
                        (dir / "clips/a.mp4").string(),
                    "ignored"});

  EXPECT_EQ(std::vector<std::string>(captured.entries.begin(), captured.entries.begin() + 4),
            (std::vector<std::string>{"=== Marquill Started ===",
                                      "Arguments received: ['marquill', '" + folder + " , " + file +
                                          ", " + (dir / "missing.mp4").string() + "," +
                                          (dir / "clips/a.mp4").string() + "', 'ignored']",
                                      "Number of arguments: 3", "Folder: " + dir.path().string()}));
  EXPECT_TRUE(captured.has("Found 3 video(s) in folder: " + folder));
  EXPECT_EQ(entries_starting_with("  Video path: ").size(), 2u);
  EXPECT_TRUE(captured.has("Added file: " + file));
  EXPECT_TRUE(captured.has("Added file: " + (dir / "clips/a.mp4").string()));
  EXPECT_TRUE(captured.has("Processing 5 selected video(s)"));
  ASSERT_EQ(processed.size(), 5u);
  EXPECT_EQ(processed[3], dir / "single/LOUD.MP4");
  EXPECT_EQ(std::count(processed.begin(), processed.end(), dir / "clips/a.mp4"), 2)
      << "a file named twice is worked on twice";
}

TEST_F(Batch, WithoutAnArgumentTheDefaultFolderIsScanned) {
  touch(dir / "x/one.mp4");
  steps = {Step{FileOutcome::skipped, 0}};
  run_batch(setup, {"marquill"});
  EXPECT_TRUE(captured.has("Found 1 video(s) in folder"));
  EXPECT_EQ(processed, std::vector<fs::path>{dir / "x/one.mp4"});
}

TEST_F(Batch, NoVideosPausesAndEndsBeforeAnythingIsShown) {
  setup.os = Os::macos;
  run_batch(setup, {"marquill", (dir / "nothing-here").string()});
  EXPECT_EQ(captured.entries.back(), "No videos: No .mp4 files to process");
  EXPECT_TRUE(captured.console.ends_with("\nPress Enter to close..."));
  EXPECT_TRUE(display.calls.empty());
}

// Only successes feed the estimate, and it counts every video after the current one.
struct EstimateCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<std::string> progress_lines;
  std::vector<std::string> shown;  // the estimate the display gets before each video
};

void PrintTo(const EstimateCase& c, std::ostream* out) {
  *out << c.name;
}

class Estimate : public Batch, public ::testing::WithParamInterface<EstimateCase> {
  void TestBody() override {}
};

TEST_P(Estimate, FollowsTheSuccessesAndCountsTheVideosStillToCome) {
  run_videos(GetParam().steps);
  EXPECT_EQ(entries_starting_with("Progress: "), GetParam().progress_lines);
  EXPECT_EQ(display.estimates, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Batch, Estimate,
    ::testing::Values(EstimateCase{"MixedOutcomes",
                                   {{FileOutcome::skipped, 1},
                                    {FileOutcome::success, 30},
                                    {FileOutcome::failed, 5},
                                    {FileOutcome::success, 90},
                                    {std::nullopt, 1},
                                    {FileOutcome::success, 10}},
                                   {"Progress: 2/6 complete. Estimated time remaining: 2m 0s",
                                    "Progress: 4/6 complete. Estimated time remaining: 2m 0s"},
                                   {"", "", "2m 0s", "2m 0s", "2m 0s", "2m 0s"}},
                      EstimateCase{"FirstSuccessOnTheLastVideo",
                                   {{FileOutcome::failed, 1}, {FileOutcome::success, 60}},
                                   {},
                                   {"", ""}},
                      EstimateCase{"OneOfThreeIn60Seconds",
                                   {{FileOutcome::success, 60},
                                    {FileOutcome::skipped, 0},
                                    {FileOutcome::skipped, 0}},
                                   {"Progress: 1/3 complete. Estimated time remaining: 2m 0s"},
                                   {"", "2m 0s", "2m 0s"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Batch, DisplayIsDrivenInOrderAndTheSummaryEndsTheRun) {
  run_videos(
      {{FileOutcome::success, 75.5}, {FileOutcome::skipped, 0.2}, {FileOutcome::skipped, 0.2}});
  EXPECT_EQ(display.calls, (std::vector<std::string>{"begin 3", "before 1/3 1.mp4 at 0",
                                                     "succeeded 75", "before 2/3 2.mp4 at 75",
                                                     "before 3/3 3.mp4 at 75", "finish 1 75"}));
  EXPECT_TRUE(captured.has("Total videos to process: 3"));
  EXPECT_TRUE(captured.has("[2/3] Processing: 2.mp4"));
  EXPECT_EQ(captured.entries.back(),
            "[  OK  ] Success: 1  [ SKIP ] Skipped: 2  [ FAIL ] Failed: 0\n\nTotal time: 1m 15s");
  EXPECT_FALSE(captured.console.ends_with("Press Enter to close..."));
}

TEST_F(Batch, MacRunWaitsForEnterAfterTheSummary) {
  setup.os = Os::macos;
  run_videos({{FileOutcome::failed, 1}});
  EXPECT_EQ(
      captured.entries.back(),
      "Done: [  OK  ] Success: 0  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 1\n\nTotal time: 0m 1s");
  EXPECT_TRUE(captured.console.ends_with("\nPress Enter to close..."));
}

TEST_F(Batch, StopRequestEndsTheRunAtOnce) {
  display.stop_before = 2;
  run_videos({{FileOutcome::success, 1}, {FileOutcome::success, 1}});
  EXPECT_EQ(processed.size(), 1u);
  EXPECT_EQ(captured.entries.back(), "Processing cancelled by user");
  EXPECT_EQ(display.calls.back(), "succeeded 1");
}

}  // namespace
}  // namespace marquill
