#include <gtest/gtest.h>

#include "run/jobs.h"

namespace marquill {
namespace {

// The rule behind "auto", from the cores one encode keeps busy at each frame size. The large
// counts stand for machines this suite never runs on.
TEST(AutomaticPlan, FillsTheCpusWhereEncodesSideBySideFinishSooner) {
  const FrameSize p360{640, 360}, p720{1280, 720}, p1080{1920, 1080};
  const struct {
    int cpus;
    std::optional<FrameSize> size;
    int videos;
    JobsPlan plan;
  } cases[] = {
      {1, p360, 10, {1, std::nullopt}},
      {2, p360, 10, {2, 1}},  // measured: 1.2 times as fast
      {2, FrameSize{320, 240}, 10, {2, 1}},
      {2, p720, 10, {2, 1}},            // measured: 1.22-1.31 times as fast
      {2, p1080, 10, {2, 1}},           // measured: 1.11 times as fast
      {2, std::nullopt, 10, {2, 1}},    // taken as 1920x1080
      {2, p360, 1, {1, std::nullopt}},  // one video keeps all the threads
      {8, p360, 100, {6, 2}},
      {8, p1080, 100, {5, 2}},
      {16, p720, 100, {11, 2}},
      {16, p1080, 100, {10, 2}},
      {16, p1080, 3, {3, 6}},
      {256, p360, 1000, {kMostVideosAtOnce, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(automatic_plan(c.cpus, c.size, c.videos), c.plan)
        << c.cpus << " CPUs, " << (c.size ? c.size->height : 0) << "p, " << c.videos << " videos";
  }
}

TEST(UsableCpus, TheTightestLimitHolds) {
  const struct {
    CpuLimits limits;
    int cpus;
  } cases[] = {
      {{8, std::nullopt, ""}, 8},
      {{8, "2", ""}, 2},
      {{2, "16", ""}, 2},
      {{8, "", "max 100000"}, 8},
      {{8, std::nullopt, "150000 100000"}, 2},
      {{8, "3", "400000 100000"}, 3},
      {{8, "x", "garbage"}, 8},
      {{0, std::nullopt, "1000 100000"}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usable_cpus(c.limits), c.cpus)
        << c.limits.process_cpus << " " << c.limits.slurm_cpus_per_task.value_or("-") << " "
        << c.limits.cgroup_cpu_max;
  }
}

}  // namespace
}  // namespace marquill
