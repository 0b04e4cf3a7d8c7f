#include "run/batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/interrupt.h"
#include "run/batch_run.h"
#include "run/exit_status.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::TempDir;

TEST(SelectionPieces, TrimsPiecesAndDropsEmptyOnes) {
  struct Case {
    const char* argument;
    std::vector<std::string> pieces;
  };
  for (const Case& c : {Case{" a.mp4 , ,b", {"a.mp4", "b"}}, Case{"", {}}, Case{" , ,", {}},
                        Case{"one", {"one"}}, Case{"\tx y ,z\n", {"x y", "z"}}}) {
    EXPECT_EQ(selection_pieces(c.argument, [](const std::string&) { return false; }), c.pieces)
        << c.argument;
  }
}

TEST(SelectionPieces, NamesWithCommasAreTakenWhole) {
  const std::set<std::string> existing = {"/v/a,b.mp4", "/v/c.mp4",     "/v/x",
                                          "/v/x,y",     "/v/x,y,z.mp4", "/v/sp , ace.mp4"};
  const auto names_a_path = [&](const std::string& text) { return existing.contains(text); };
  struct Case {
    const char* argument;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"/v/a,b.mp4", {"/v/a,b.mp4"}},
      {" /v/a,b.mp4 ", {"/v/a,b.mp4"}},
      {"/v/c.mp4,/v/a,b.mp4,/v/c.mp4", {"/v/c.mp4", "/v/a,b.mp4", "/v/c.mp4"}},
      // The longest run that names a path wins over its shorter beginnings.
      {"/v/x,y,z.mp4,/v/c.mp4", {"/v/x,y,z.mp4", "/v/c.mp4"}},
      {"/v/x,y,/v/c.mp4", {"/v/x,y", "/v/c.mp4"}},
      {"/v/x,/v/c.mp4", {"/v/x", "/v/c.mp4"}},
      {"/v/sp , ace.mp4", {"/v/sp , ace.mp4"}},
      {"/v/a,missing.mp4", {"/v/a", "missing.mp4"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selection_pieces(c.argument, names_a_path), c.pieces) << c.argument;
  }
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

std::vector<std::string> names_below(const fs::path& folder) {
  std::vector<std::string> names;
  CapturedLog captured;
  for (const fs::path& video : videos_in_folder(captured.target, folder)) {
    names.push_back(video.lexically_relative(folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Cameras write upper-case names; a folder of them is found on every system. A folder and
// macOS's resource companions only carry a video's name.
TEST(VideosInFolder, WalksEveryDepthMatchingMp4InAnyCase) {
  TempDir dir;
  for (const char* name :
       {"a.mp4", "sub/deep/b.Mp4", ".hidden.mp4", "C.MP4", "notes.txt", "x_OVERLAY.mp4.bak.mp4",
        "with_overlay/a_overlay.mp4", "clip.mp4.txt", "._C.MP4", "sub/._b.mp4"}) {
    touch(dir / name);
  }
  fs::create_directories(dir / "folder.mp4/inside.mp4");
  EXPECT_EQ(names_below(dir.path()),
            (std::vector<std::string>{".hidden.mp4", "C.MP4", "a.mp4", "sub/deep/b.Mp4"}));
  CapturedLog captured;
  videos_in_folder(captured.target, dir.path());
  EXPECT_EQ(captured.entries,
            std::vector<std::string>{"Passed over 4 name(s) ending in .mp4 that are not videos "
                                     "(macOS ._ companions, folders)"});
}

// Records what the batch shows, and can be closed by its user, as a window is, once a video is
// done.
struct RecordingDisplay : ProgressDisplay {
  std::vector<std::string> calls;
  std::vector<std::string> estimates;
  bool closed_after_first_video = false;

  void begin(int total) override { calls.push_back("begin " + std::to_string(total)); }
  void before_file(int position, int total, const std::string& name,
                   const ProgressData& tallies) override {
    calls.push_back("before " + std::to_string(position) + "/" + std::to_string(total) + " " +
                    name);
    estimates.push_back(tallies.est_time);
  }
  void in_flight(const std::vector<VideoProgress>&, const ProgressData& tallies) override {
    if (closed_after_first_video && tallies.success + tallies.skipped + tallies.failed == 1) {
      request_stop_by_user();
    }
  }
  void finish(const ProgressData& tallies, double total) override {
    calls.push_back("finish " + std::to_string(tallies.success) + " " +
                    std::to_string(static_cast<int>(total)));
  }
};

// One scripted step of the file job: its outcome and how long it takes.
struct Step {
  FileOutcome outcome;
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
  int status = -1;
  HostConventions host = host_conventions(Os::gnu_linux);
  BatchSetup setup{
      .log = captured.target,
      .host = host,
      .default_folder = dir.path(),
      .ffmpeg = testing::test_ffmpeg(),
      .process_file = [this](const fs::path& video, const VideoWork&) { return fake_job(video); },
      .display = display,
      .seconds_now = [this] { return now; }};

  FileResult fake_job(const fs::path& video) {
    processed.push_back(video);
    const Step step = steps.at(processed.size() - 1);
    now += step.seconds;
    return {step.outcome};
  }

  // Videos named 1.mp4, 2.mp4, ... in a folder of their own, given on the command line.
  void run_videos(std::vector<Step> scripted) {
    steps = std::move(scripted);
    std::string selection;
    for (std::size_t i = 1; i <= steps.size(); ++i) {
      touch(dir / (std::to_string(i) + ".mp4"));
      selection += (dir / (std::to_string(i) + ".mp4")).string() + ",";
    }
    status = run(selection);
  }

  // The batch as the program runs it: every argument after the program's path is a selection.
  template <typename... Selections>
  int run(const Selections&... selections) {
    const std::vector<std::string> args = {"marquill", selections...};
    return run_batch(setup, args, {args.begin() + 1, args.end()});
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
  steps = std::vector<Step>(4, Step{FileOutcome::success, 1});
  const std::string folder = (dir / "clips").string();
  const std::string file = (dir / "single/LOUD.MP4").string();
  touch(dir / "second.mp4");
  steps.push_back(Step{FileOutcome::success, 1});
  const std::string first = folder + " , " + file + ", " + (dir / "missing.mp4").string() + "," +
                            (dir / "clips/a.mp4").string();
  const std::string second = (dir / "second.mp4").string() + ",";
  run(first, second);

  EXPECT_EQ(std::vector<std::string>(captured.entries.begin(), captured.entries.begin() + 4),
            (std::vector<std::string>{
                "=== Marquill Started ===",
                "Arguments received: ['marquill', '" + first + "', '" + second + "']",
                "Number of arguments: 3", "Folder: " + dir.path().string()}));
  EXPECT_TRUE(captured.has("WARNING: Skipping " + (dir / "missing.mp4").string() +
                           ": no such file or folder"));
  EXPECT_TRUE(captured.has("Found 3 video(s) in folder: " + folder));
  EXPECT_EQ(entries_starting_with("  Video path: ").size(), 2u);
  EXPECT_TRUE(captured.has("Added file: " + file));
  EXPECT_TRUE(captured.has("Added file: " + (dir / "clips/a.mp4").string()));
  EXPECT_TRUE(captured.has("Added file: " + (dir / "second.mp4").string()));
  EXPECT_TRUE(captured.has("  Selected again, processed once: " + (dir / "clips/a.mp4").string()));
  EXPECT_TRUE(captured.has("Processing 5 selected video(s)"));
  ASSERT_EQ(processed.size(), 5u);
  EXPECT_EQ(processed.back(), dir / "second.mp4");
  EXPECT_EQ(processed[3], dir / "single/LOUD.MP4");
  EXPECT_EQ(std::count(processed.begin(), processed.end(), dir / "clips/a.mp4"), 1)
      << "a file named in its folder and by itself is worked on once";
}

TEST_F(Batch, EveryFileIsSelectableOnceWhateverItsNameOrSpelling) {
  touch(dir / "v/a,b.mp4");
  touch(dir / "v/c.mp4");
  fs::create_symlink(dir / "v/c.mp4", dir / "link.mp4");
  steps = std::vector<Step>(2, Step{FileOutcome::success, 1});
  const std::string spellings = (dir / "v/c.mp4").string() + "," + (dir / "v/../v/c.mp4").string() +
                                "," + (dir / "link.mp4").string();
  EXPECT_EQ(run((dir / "v/a,b.mp4").string(), spellings), 0);
  EXPECT_EQ(processed, (std::vector<fs::path>{dir / "v/a,b.mp4", dir / "v/c.mp4"}));
  EXPECT_EQ(entries_starting_with("  Selected again, processed once: ").size(), 2u);
  EXPECT_TRUE(entries_starting_with("WARNING: ").empty());
}

// Cameras write upper-case names. Two sources whose copies would share one name are not both
// captioned: the second is refused as failed, also on a later run that skips the first.
TEST_F(Batch, FolderOfUpperCaseNamesIsFoundAndACopyNameIsNeverShared) {
  for (const char* name : {"A.MP4", "b.Mp4", "clip.mp4", "clip.MP4"}) touch(dir / "cams" / name);
  steps = std::vector<Step>(3, Step{FileOutcome::success, 1});
  EXPECT_EQ(run((dir / "cams").string()), kExitFailed);
  ASSERT_EQ(processed.size(), 3u);
  EXPECT_TRUE(captured.has("Found 4 video(s) in folder: " + (dir / "cams").string()));
  const bool lower_first =
      std::find(processed.begin(), processed.end(), dir / "cams/clip.mp4") != processed.end();
  const std::string first = lower_first ? "clip.mp4" : "clip.MP4";
  const std::string second = lower_first ? "clip.MP4" : "clip.mp4";
  EXPECT_EQ(entries_starting_with("ERROR: "),
            std::vector<std::string>{"ERROR: " + second +
                                     " would be captioned into the same "
                                     "with_overlay/clip_overlay.mp4 as " +
                                     first + "; rename one of them"});
  EXPECT_TRUE(captured.has(
      "[  OK  ] Success: 3  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 1\n\nTotal time: 0m 3s"));

  captured.entries.clear();
  processed.clear();
  steps = std::vector<Step>(3, Step{FileOutcome::skipped, 0});
  EXPECT_EQ(run((dir / "cams").string()), kExitFailed);
  EXPECT_EQ(processed.size(), 3u);
  EXPECT_EQ(entries_starting_with("ERROR: ").size(), 1u);
}

// With a folder for the copies, each lands where its video lies below the piece that found it;
// copies that would share a name there are a clash, whichever pieces found their videos.
TEST_F(Batch, CopiesUnderAnOutputFolderMirrorTheSelection) {
  for (const char* name : {"src/card/DCIM/100/a.mp4", "src/card/top.mp4", "src/x/card/top.mp4",
                           "src/cam1/clip.mp4", "src/cam2/clip.mp4", "src/card/out/old.mp4"}) {
    touch(dir / name);
  }
  const fs::path src = dir / "src";
  struct Case {
    std::string selection;
    fs::path output;
    std::vector<std::string> copies;  // below the output folder, in order; "clash" for a refusal
  };
  const std::vector<std::string> card = {"card/DCIM/100/a_overlay.mp4", "card/out/old_overlay.mp4",
                                         "card/top_overlay.mp4"};
  const Case cases[] = {
      {(src / "card").string(), dir / "out", card},
      {(src / "card/").string(), dir / "out/", card},
      {(src / "card/DCIM/100/a.mp4").string(), dir / "out", {"a_overlay.mp4"}},
      {(src / "card/top.mp4").string() + "," + (src / "x/card").string(),
       dir / "out",
       {"top_overlay.mp4", "card/top_overlay.mp4"}},
      {(src / "cam1/clip.mp4").string() + "," + (src / "cam2/clip.mp4").string(),
       dir / "out",
       {"clip_overlay.mp4", "clash"}},
      {(src / "card").string() + "," + (src / "x/card").string(),
       dir / "out",
       {card[0], card[1], card[2], "clash"}},
      // The output folder inside the selected one is not searched.
      {(src / "card").string(), src / "card/out", {card[0], card[2]}},
  };

  for (const Case& c : cases) {
    std::vector<std::string> copies;
    setup.output_folder = c.output;
    setup.process_file = [&](const fs::path&, const VideoWork& work) {
      EXPECT_FALSE(work.out.beside_source);
      copies.push_back(work.out.file.lexically_relative(c.output).generic_string());
      return FileResult{FileOutcome::success};
    };
    captured.entries.clear();
    run(c.selection);
    for (const std::string& entry : entries_starting_with("ERROR: ")) {
      EXPECT_NE(entry.find(" would be captioned into the same " + c.output.string()),
                std::string::npos)
          << entry;
      copies.push_back("clash");
    }
    std::sort(copies.begin(), copies.end());
    std::vector<std::string> expected = c.copies;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(copies, expected) << c.selection << " into " << c.output;
  }
}

TEST_F(Batch, SummaryIsFollowedByTheCopiesWithoutCameraData) {
  const std::vector<std::vector<std::string>> runs = {{}, {"b.mp4"}, {"a.mp4", "c.mp4"}};
  const std::vector<std::string> lines = {"", "WARNING: 1 copy carries no camera data: b.mp4",
                                          "WARNING: 2 copies carry no camera data: a.mp4, c.mp4"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    captured.entries.clear();
    setup.process_file = [&](const fs::path& video, const VideoWork&) {
      const std::string name = video.filename().string();
      return FileResult{FileOutcome::success,
                        std::find(runs[i].begin(), runs[i].end(), name) != runs[i].end()};
    };
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) touch(dir / "set" / name);
    run((dir / "set/a.mp4").string() + "," + (dir / "set/b.mp4").string() + "," +
        (dir / "set/c.mp4").string());
    ASSERT_GE(captured.entries.size(), 2u);
    const auto summary =
        std::find_if(captured.entries.begin(), captured.entries.end(),
                     [](const std::string& e) { return e.starts_with("[  OK  ]"); });
    ASSERT_NE(summary, captured.entries.end());
    if (lines[i].empty()) {
      EXPECT_EQ(summary + 1, captured.entries.end());
    } else {
      ASSERT_NE(summary + 1, captured.entries.end());
      EXPECT_EQ(*(summary + 1), lines[i]);
    }
  }
}

TEST_F(Batch, WithoutAnArgumentTheDefaultFolderIsScanned) {
  touch(dir / "x/one.mp4");
  steps = {Step{FileOutcome::skipped, 0}};
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(captured.has("Found 1 video(s) in folder"));
  EXPECT_EQ(processed, std::vector<fs::path>{dir / "x/one.mp4"});
}

TEST_F(Batch, NoVideosPausesAndEndsBeforeAnythingIsShown) {
  EXPECT_EQ(run((dir / "nothing-here").string()), 0);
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
                                    {FileOutcome::failed, 1},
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

// The one estimate both displays show: the videos after the one just done, at the mean time of
// the successes.
TEST(SecondsRemaining, CountsTheVideosAfterThePositionAtTheMeanSuccess) {
  struct Case {
    std::vector<double> successes;
    int done;
    int total;
    std::optional<double> seconds;
    int at_once = 1;
  };
  const Case cases[] = {
      {{60}, 1, 3, 120},          {{30, 90}, 4, 6, 120}, {{60}, 1, 4, 180},
      {{60}, 3, 3, std::nullopt},  // none follows: the last estimate stands
      {{}, 1, 3, std::nullopt},    // nothing timed yet
      {{60}, 1, 5, 120, 2},        // four left, two at a time
      {{60}, 4, 5, 60, 3},         // the last one alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seconds_remaining(c.successes, c.done, c.total, c.at_once), c.seconds)
        << c.done << "/" << c.total << " by " << c.at_once;
  }
}

TEST(Count, EachOutcomeGoesToItsTally) {
  ProgressData tallies;
  count({FileOutcome::success, false}, "a.mp4", tallies);
  count({FileOutcome::success, true}, "b.mp4", tallies);
  count({FileOutcome::skipped, false}, "c.mp4", tallies);
  count({FileOutcome::failed, true}, "d.mp4", tallies);
  count({FileOutcome::interrupted, false}, "e.mp4", tallies);
  EXPECT_EQ(std::vector<int>({tallies.success, tallies.skipped, tallies.failed}),
            std::vector<int>({2, 1, 1}));
  EXPECT_EQ(tallies.skipped_files, std::vector<std::string>{"c.mp4"});
  EXPECT_EQ(tallies.without_camera_data, std::vector<std::string>{"b.mp4"})
      << "only a copy that was made carries the defaults";
}

TEST_F(Batch, DisplayIsDrivenInOrderAndTheSummaryEndsTheRun) {
  run_videos(
      {{FileOutcome::success, 75.5}, {FileOutcome::skipped, 0.2}, {FileOutcome::skipped, 0.2}});
  EXPECT_EQ(display.calls,
            (std::vector<std::string>{"begin 3", "before 1/3 1.mp4", "before 2/3 2.mp4",
                                      "before 3/3 3.mp4", "finish 1 75"}));
  EXPECT_TRUE(captured.has("Total videos to process: 3"));
  EXPECT_TRUE(captured.has("[2/3] Processing: 2.mp4"));
  EXPECT_EQ(captured.entries.back(),
            "[  OK  ] Success: 1  [ SKIP ] Skipped: 2  [ FAIL ] Failed: 0\n\nTotal time: 1m 15s");
  EXPECT_FALSE(captured.console.ends_with("Press Enter to close..."));
}

// One video at a time is the run as it always was: the same entries in the same order, and no
// word of videos at once.
TEST_F(Batch, OneVideoAtATimeLogsAsTheRunAlwaysHas) {
  setup.process_file = [this](const fs::path& video, const VideoWork& work) {
    log(work.log, "Processing: " + video.filename().string());
    return fake_job(video);
  };
  run_videos({{FileOutcome::success, 30}, {FileOutcome::failed, 1}, {FileOutcome::success, 30}});
  const long first = captured.index_of("Total videos to process: 3");
  ASSERT_GE(first, 0);
  EXPECT_EQ(
      std::vector<std::string>(captured.entries.begin() + first, captured.entries.end()),
      (std::vector<std::string>{
          "Total videos to process: 3", "[1/3] Processing: 1.mp4", "Processing: 1.mp4",
          "Progress: 1/3 complete. Estimated time remaining: 1m 0s", "[2/3] Processing: 2.mp4",
          "Processing: 2.mp4", "[3/3] Processing: 3.mp4", "Processing: 3.mp4",
          "[  OK  ] Success: 2  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 1\n\nTotal time: 1m 1s"}));
}

TEST_F(Batch, MacRunWaitsForEnterAfterTheSummary) {
  host = host_conventions(Os::macos);
  run_videos({{FileOutcome::failed, 1}});
  EXPECT_EQ(
      captured.entries.back(),
      "Done: [  OK  ] Success: 0  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 1\n\nTotal time: 0m 1s");
  EXPECT_TRUE(captured.console.ends_with("\nPress Enter to close..."));
}

// Run in a child process, since the request lasts for the process.
TEST_F(Batch, WindowClosedBetweenVideosEndsTheRunAtOnceWithSuccess) {
  const auto close_after_first_video = [this] {
    display.closed_after_first_video = true;
    run_videos({{FileOutcome::success, 1}, {FileOutcome::success, 1}});
    const bool cancelled = processed.size() == 1 &&
                           captured.entries.back() == "Processing cancelled by user" &&
                           display.calls.back() == "before 1/2 1.mp4";
    std::exit(status == 0 && cancelled ? 0 : 1);
  };
  EXPECT_EXIT(close_after_first_video(), ::testing::ExitedWithCode(0), "")
      << "closing the window is the user's choice, not a failure";
}

// Run in a child process, since the request lasts for the process.
TEST_F(Batch, SignalDuringAVideoEndsTheRunWithItsStatusButTheDisplayStillFinishes) {
  const auto terminate_during_second_video = [this] {
    start_catching_interruptions();
    setup.process_file = [this](const fs::path& video, const VideoWork&) {
      // Sent to the process, as kill sends it: it reaches the run's own thread, since the
      // workers hold the stop signals back.
      if (processed.size() == 1) {
        ::kill(::getpid(), SIGTERM);
        while (!stop_reason()) std::this_thread::yield();
      }
      return fake_job(video);
    };
    run_videos(
        {{FileOutcome::success, 1}, {FileOutcome::interrupted, 1}, {FileOutcome::success, 1}});
    const bool ended = processed.size() == 2 && captured.has("Processing interrupted") &&
                       display.calls.back() == "finish 1 2";  // the progress file's end marker
    std::exit(ended ? status : 1);
  };
  EXPECT_EXIT(terminate_during_second_video(), ::testing::ExitedWithCode(128 + SIGTERM), "");
}

// Closing the window during an encode stops the run as a signal would, but as the user's choice:
// status 0, no summary. Run in a child process, since the request lasts for the process.
TEST_F(Batch, WindowClosedDuringAnEncodeCancelsTheRunWithSuccess) {
  const auto cancel_during_second_video = [this] {
    setup.process_file = [this](const fs::path& video, const VideoWork&) {
      if (processed.size() == 1) request_stop_by_user();
      return fake_job(video);
    };
    run_videos({{FileOutcome::success, 1}, {FileOutcome::interrupted, 1}});
    const bool cancelled = captured.entries.back() == "Processing cancelled by user" &&
                           display.calls.back() != "finish 1 2";
    std::exit(status == 0 && cancelled ? 0 : 1);
  };
  EXPECT_EXIT(cancel_during_second_video(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Batch, ExitStatusSaysWhetherAnyVideoFailed) {
  const struct {
    std::vector<Step> steps;
    int status;
  } cases[] = {
      {{{FileOutcome::success, 1}}, 0},
      {{{FileOutcome::skipped, 1}, {FileOutcome::success, 1}}, 0},
      {{{FileOutcome::success, 1}, {FileOutcome::failed, 1}, {FileOutcome::skipped, 1}}, 1},
  };
  for (const auto& c : cases) {
    processed.clear();
    run_videos(c.steps);
    EXPECT_EQ(status, c.status) << c.steps.size() << " videos";
  }
}

TEST_F(Batch, FfmpegThatCannotRunEndsTheRunBeforeAnyVideo) {
  fs::path zenity = dir / "zenity";
  testing::write_script(zenity, "printf '%s\\n' \"$@\" > \"$0.args\"");
  setup.dialogs = {Desktop::freedesktop, {}, zenity};
  setup.ffmpeg = dir / "no-such-ffmpeg";
  run_videos({{FileOutcome::success, 1}, {FileOutcome::success, 1}});
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(processed.empty());
  EXPECT_TRUE(display.calls.empty());
  const std::string text = "Cannot run FFmpeg at " + setup.ffmpeg.string() +
                           " (No such file or directory). Put the ffmpeg program there, or "
                           "install FFmpeg (for example: apt-get install ffmpeg).";
  EXPECT_EQ(captured.entries.back(), "ERROR: " + text);
  EXPECT_NE(testing::read_file(dir / "zenity.args").find(text), std::string::npos);
}

// One that starts but fails its check is found out after the first video that fails, and the run
// ends there: one failure and the one message, not a failure for every video.
TEST_F(Batch, FfmpegThatFailsItsCheckEndsTheRunAfterTheFirstVideo) {
  setup.ffmpeg = dir / "broken-ffmpeg";
  testing::write_script(setup.ffmpeg, "echo 'error while loading shared libraries' >&2; exit 127");
  run_videos({{FileOutcome::failed, 1}, {FileOutcome::success, 1}, {FileOutcome::success, 1}});
  EXPECT_EQ(status, 2);
  EXPECT_EQ(processed.size(), 1u);
  EXPECT_EQ(display.calls.back(), "finish 0 1");
  EXPECT_TRUE(captured.has("ERROR: Cannot run FFmpeg at " + setup.ffmpeg.string() +
                           " (it exited with status 127). Put the ffmpeg program there, or "
                           "install FFmpeg (for example: apt-get install ffmpeg)."));
  EXPECT_TRUE(captured.entries.back().starts_with("[  OK  ] Success: 0"))
      << captured.entries.back();
}

// FFmpeg is asked whether it runs only once a video has failed, and only once a run.
TEST_F(Batch, FfmpegIsCheckedOnlyAfterTheFirstFailure) {
  setup.ffmpeg = dir / "counted-ffmpeg";
  testing::write_script(setup.ffmpeg, "echo run >> \"$0.runs\"; echo 'ffmpeg version 6'");
  const struct {
    std::vector<Step> steps;
    int checks;
  } cases[] = {
      {{{FileOutcome::success, 1}, {FileOutcome::skipped, 1}, {FileOutcome::success, 1}}, 0},
      {{{FileOutcome::success, 1}, {FileOutcome::failed, 1}, {FileOutcome::failed, 1}}, 1},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "counted-ffmpeg.runs");
    processed.clear();
    run_videos(c.steps);
    EXPECT_EQ(processed.size(), c.steps.size());
    const std::string runs = fs::exists(dir / "counted-ffmpeg.runs")
                                 ? testing::read_file(dir / "counted-ffmpeg.runs")
                                 : std::string();
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), c.checks) << c.steps.size();
  }
}

TEST_F(Batch, FifoNamedLikeAVideoIsPassedOverInFoldersAndSelections) {
  touch(dir / "clips/real.mp4");
  ASSERT_EQ(::mkfifo((dir / "clips/pipe.mp4").c_str(), 0600), 0);
  steps = {Step{FileOutcome::success, 1}};
  EXPECT_EQ(run((dir / "clips").string() + "," + (dir / "clips/pipe.mp4").string()), 0);
  EXPECT_EQ(processed, std::vector<fs::path>{dir / "clips/real.mp4"});
  EXPECT_TRUE(captured.has("WARNING: Skipping " + (dir / "clips/pipe.mp4").string() +
                           ": not a regular file"));
}

TEST_F(Batch, SelectionPiecesThatNameNoVideoAreNamedInAWarning) {
  touch(dir / "notes.txt");
  touch(dir / "with_overlay/a_overlay.mp4");
  EXPECT_EQ(run((dir / "notes.txt").string(), (dir / "with_overlay/a_overlay.mp4").string()), 0);
  EXPECT_EQ(entries_starting_with("WARNING: "),
            (std::vector<std::string>{
                "WARNING: Skipping " + (dir / "notes.txt").string() + ": not an MP4 file",
                "WARNING: Skipping " + (dir / "with_overlay/a_overlay.mp4").string() +
                    ": a captioned copy, never taken as a source"}));
}

TEST_F(Batch, UnreadableFolderIsAWarningAndTheWalkGoesOn) {
  if (testing::rerun_without_root()) return;
  touch(dir / "a/first.mp4");
  touch(dir / "b/locked/hidden.mp4");
  touch(dir / "c/last.mp4");
  fs::permissions(dir / "b/locked", fs::perms::none);
  const std::vector<fs::path> found = videos_in_folder(captured.target, dir.path());
  fs::permissions(dir / "b/locked", fs::perms::owner_all);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(entries_starting_with("WARNING: "),
            std::vector<std::string>{"WARNING: Cannot read folder " + (dir / "b/locked").string() +
                                     ": Permission denied"});
}

TEST_F(Batch, NamesWithControlCharactersCannotForgeLogLines) {
  touch(dir / "evil\n[2026-01-01 00:00:00] Created: x\x1b[2J.mp4");
  steps = {Step{FileOutcome::success, 1}};
  run(dir.path().string());
  EXPECT_TRUE(captured.has("[1/1] Processing: evil?[2026-01-01 00:00:00] Created: x?[2J.mp4"));
  EXPECT_EQ(captured.console.find('\x1b'), std::string::npos);
}

// Videos that wait, each on its own worker, until enough others have started: how a run on a
// big machine looks from inside. Each is told how far its encode has got first.
class WaitingJobs {
 public:
  // Video k (from 1) returns once min(videos, k + wait_for) videos have started and the first
  // wait_for + 1 have said how far they got.
  WaitingJobs(int videos, int wait_for, double fraction)
      : videos_(videos), wait_for_(wait_for), fraction_(fraction) {}

  FileResult run(const fs::path& video, const VideoWork& work) {
    const int k = std::stoi(video.stem().string());
    std::unique_lock lock(mutex_);
    threads_[k] = work.encoder_threads;
    ++started_;
    changed_.notify_all();
    lock.unlock();
    work.on_progress({video.filename().string(), fraction_, {}, {}});
    lock.lock();
    ++told_;
    changed_.notify_all();
    const int until = std::min(videos_, k + wait_for_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return started_ >= until && told_ >= std::min(videos_, wait_for_ + 1);
    });
    return {FileOutcome::skipped};
  }

  std::vector<std::optional<int>> threads() const {
    std::vector<std::optional<int>> by_position;
    for (const auto& [k, threads] : threads_) by_position.push_back(threads);
    return by_position;
  }

 private:
  const int videos_, wait_for_;
  const double fraction_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0, told_ = 0;
  std::map<int, std::optional<int>> threads_;
};

// Under "auto" on 8 CPUs (through the seams), each video's encode is given its threads as it
// starts: one each for a wave that fills the CPUs; the videos that start when fewer are left
// than slots share the CPUs that the encodes about to end will leave idle.
TEST_F(Batch, TheLastVideosOfARunShareTheCpusThatWillBeIdle) {
  using Threads = std::vector<std::optional<int>>;
  const struct {
    int videos;
    double fraction;  // how far the videos in flight are when the next starts
    Threads threads;
  } cases[] = {
      {3, 0, {2, 3, 3}},
      {10, 0.95, {1, 1, 1, 1, 1, 1, 1, 1, 4, 4}},
      {10, 0.1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // the wave is far from its end
  };
  setup.jobs = JobsRequest{};
  setup.cpus = [] { return 8; };
  setup.memory = [] { return std::uint64_t{16} << 30; };
  setup.frame_size_of = [](const fs::path&) { return FrameSize{1280, 720}; };
  for (const auto& c : cases) {
    WaitingJobs jobs(c.videos, 7, c.fraction);
    setup.process_file = [&jobs](const fs::path& video, const VideoWork& work) {
      return jobs.run(video, work);
    };
    run_videos(std::vector<Step>(static_cast<std::size_t>(c.videos), {FileOutcome::skipped, 0}));
    EXPECT_EQ(jobs.threads(), c.threads) << c.videos << " videos";
  }
}

// A hardware encoder settled at the start is planned as a few encodes at once, however many
// CPUs there are, each with its share of them for the decode and the caption filter.
TEST_F(Batch, AutoPlansTheEncoderTheRunSettledOn) {
  const struct {
    std::string encoder;
    std::string plan;
  } cases[] = {
      {"libx264", "Videos at once: 10 (auto: 15 CPU(s), 1280x720 videos, FFmpeg threads 1 each)"},
      {"h264_nvenc", "Videos at once: 3 (auto: 15 CPU(s), 1280x720 videos, FFmpeg threads 4 each)"},
  };
  setup.jobs = JobsRequest{};
  setup.cpus = [] { return 15; };
  setup.memory = [] { return std::uint64_t{16} << 30; };
  setup.frame_size_of = [](const fs::path&) { return FrameSize{1280, 720}; };
  for (const auto& c : cases) {
    setup.choose_encoder = [&c](std::optional<FrameSize>) {
      return Expected<std::string>(c.encoder);
    };
    setup.process_file = [](const fs::path&, const VideoWork&) {
      return FileResult{FileOutcome::skipped};
    };
    run_videos(std::vector<Step>(10, {FileOutcome::skipped, 0}));
    EXPECT_TRUE(captured.has(c.plan)) << c.encoder;
  }
}

// One video at a time, the next video starts as soon as the FFmpeg of the one before has ended,
// while that one's copy is still being made durable and named; the log still reads one video
// after the other.
TEST_F(Batch, OneAtATimeTheNextVideoStartsWhileTheCopyBeforeIsFinished) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  setup.process_file = [&](const fs::path& video, const VideoWork& work) {
    std::unique_lock lock(mutex);
    const int k = ++started;
    changed.notify_all();
    lock.unlock();
    log(work.log, "Processing: " + video.filename().string());
    if (work.on_encode_end) work.on_encode_end();
    lock.lock();
    const bool overlapped =
        k == 2 || changed.wait_for(lock, std::chrono::seconds(10), [&] { return started > k; });
    lock.unlock();
    log(work.log, overlapped ? "Created: " + video.filename().string() : "not overlapped");
    return FileResult{FileOutcome::success};
  };
  run_videos({{FileOutcome::success, 0}, {FileOutcome::success, 0}});
  const long first = captured.index_of("Total videos to process: 2");
  ASSERT_GE(first, 0);
  EXPECT_EQ(std::vector<std::string>(captured.entries.begin() + first, captured.entries.end() - 1),
            (std::vector<std::string>{
                "Total videos to process: 2", "[1/2] Processing: 1.mp4", "Processing: 1.mp4",
                "Created: 1.mp4", "Progress: 1/2 complete. Estimated time remaining: 0m 0s",
                "[2/2] Processing: 2.mp4", "Processing: 2.mp4", "Created: 2.mp4"}));
}

}  // namespace
}  // namespace marquill
