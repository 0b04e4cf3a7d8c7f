/*
 * Checks when a WatchTracker hands out a file, names it abandoned or forgets it, without real
 * files or real waiting. World answers the tracker's questions from two containers, and time moves
 * only by the seconds passed to noticed, look_round and job_ended, while the wall clock stands at
 * kWallNow. A test fills the World, builds the tracker on it, reports the clip with noticed and
 * then compares what the rounds bring out.
 */
#include "run/watch_tracker.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace marquill {
namespace {

namespace fs = std::filesystem;

constexpr double kSettle = 10;
constexpr std::int64_t kWallNow = 2'000'000'000'000'000'000;  // ns since 1970
constexpr std::int64_t kSecond = 1'000'000'000;

// A folder of the test's own making: how each file looks and which are whole.
struct World {
  std::map<fs::path, FileLook> files;
  std::set<fs::path> whole;

  // The functions hold a pointer to this World, so it must outlive the tracker. They read the
  // containers when called, which lets a test change a file later.
  TrackerSenses senses() {
    return {[this](const fs::path& path) -> std::optional<FileLook> {
              const auto it = files.find(path);
              return it == files.end() ? std::nullopt : std::optional(it->second);
            },
            [this](const fs::path& path) { return whole.count(path) > 0; },
            [] { return kWallNow; }};
  }
};

const fs::path kClip = "cam/clip.mp4";

// The times at which a round found the clip ready, looking every second up to the end.
std::vector<double> ready_at(WatchTracker& tracker, double from, double to) {
  std::vector<double> times;
  for (double now = from; now <= to; now += 1) {
    // A round uses up what it reports: 41 looks from 0 to 40 give the single time {0} for a file
    // long still.
    if (!tracker.look_round(now).ready.empty()) times.push_back(now);
  }
  return times;
}

TEST(WatchTracker, AFileIsTakenOnceItHasStoodStillForTheSettleTimeAndIsWhole) {
  const struct {
    std::string what;
    std::int64_t written_ago;  // seconds before the first look
    bool whole;
    std::vector<double> ready;
  } cases[] = {
      {"there before the watch, long still", 3600, true, {0}},
      {"written 4 s before the first look", 4, true, {6}},
      {"just written", 0, true, {10}},
      {"never whole", 3600, false, {}},
  };
  for (const auto& c : cases) {
    World world;
    // The age at the first look counts: written 4 s before, the clip has been still since -4 and
    // is ready at -4 + 10 = 6.
    world.files[kClip] = {100, kWallNow - c.written_ago * kSecond};
    if (c.whole) world.whole.insert(kClip);
    WatchTracker tracker(world.senses(), kSettle);
    tracker.noticed(kClip, 0);
    EXPECT_EQ(ready_at(tracker, 0, 40), c.ready) << c.what;
  }
}

TEST(WatchTracker, EachChangeStartsTheSettleTimeAgain) {
  World world;
  world.files[kClip] = {100, kWallNow};
  world.whole.insert(kClip);
  WatchTracker tracker(world.senses(), kSettle);
  tracker.noticed(kClip, 0);
  for (double now = 0; now < 30; now += 1) {
    world.files[kClip].size += 10;  // grows every second, reported or not
    EXPECT_TRUE(tracker.look_round(now).ready.empty()) << now;
    tracker.noticed(kClip, now + 1);
  }
  // The look at 29 sees the last growth, so the clip is ready at 29 + 10 = 39; the notice at 30
  // brings no change and delays nothing.
  EXPECT_EQ(ready_at(tracker, 30, 60), std::vector<double>{39});
}

// Named after 30 settle times, but never so soon that each pause of an upload would be named.
TEST(WatchTracker, AStillFileThatNeverBecomesWholeIsNamedOnceAsAbandoned) {
  const struct {
    double settle;
    // A settle time of 10 s gives 30 * 10 = 300; 0.1 s would give 3 and 0 would give 0, so both
    // are held back to 10.
    double named_at;
  } cases[] = {{kSettle, 300}, {0.1, 10}, {0, 10}};
  for (const auto& c : cases) {
    World world;
    world.files[kClip] = {100, kWallNow};
    WatchTracker tracker(world.senses(), c.settle);
    tracker.noticed(kClip, 0);
    std::vector<double> named;
    for (double now = 0; now <= 1000; now += 1) {
      if (now == 500) tracker.noticed(kClip, now);  // a rescan
      const TrackerRound round = tracker.look_round(now);
      EXPECT_TRUE(round.ready.empty());
      if (!round.abandoned.empty()) named.push_back(now);
    }
    EXPECT_EQ(named, std::vector<double>{c.named_at}) << c.settle;
    EXPECT_EQ(tracker.waiting(), std::vector<std::string>{}) << "an abandoned file waits no more";
  }
}

// After its job: when the clip is taken again, and whether it changed in between.
TEST(WatchTracker, AfterItsJobAClipIsTakenAgainOnlyWhenItChangesOrSpaceMayHaveCome) {
  const struct {
    std::string what;
    Standing ended;
    bool changes;
    std::vector<double> ready;  // looking from 100 s on
  } cases[] = {
      {"done, unchanged", Standing::done, false, {}},
      {"done, then changed: its copy is outdated", Standing::done, true, {110}},
      {"failed, unchanged: no retry in a loop", Standing::failed, false, {}},
      {"failed, then changed", Standing::failed, true, {110}},
      {"short of space", Standing::waiting_for_space, false, {160}},
  };
  for (const auto& c : cases) {
    World world;
    world.files[kClip] = {100, kWallNow - 3600 * kSecond};
    world.whole.insert(kClip);
    WatchTracker tracker(world.senses(), kSettle);
    tracker.noticed(kClip, 0);
    ASSERT_EQ(tracker.look_round(0).ready.size(), 1u);
    // The job ends at 100 with a wait of 60 s, which matters only to the clip short of space: 100
    // + 60 = 160.
    tracker.job_ended(kClip, c.ended, 100, 60);
    if (c.changes) {
      // Only the size changes. The write time stays an hour old, yet the settle time runs from 100
      // and ends at 110.
      world.files[kClip].size = 200;
      tracker.noticed(kClip, 100);
    }
    for (double now = 100; now <= 300; now += 50) tracker.noticed(kClip, now);  // rescans
    EXPECT_EQ(ready_at(tracker, 100, 300), c.ready) << c.what;
  }
}

TEST(WatchTracker, AFileThatGoesAwayIsForgotten) {
  World world;
  world.files[kClip] = {100, kWallNow};
  WatchTracker tracker(world.senses(), kSettle);
  tracker.noticed(kClip, 0);
  tracker.look_round(0);
  world.files.clear();
  // The notice comes after the file has gone, so it must not keep the entry alive.
  tracker.noticed(kClip, 1);
  tracker.look_round(1);
  EXPECT_TRUE(tracker.sources().empty());
}

}  // namespace
}  // namespace marquill
