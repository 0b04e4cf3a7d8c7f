#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "run/encode_share.h"
#include "run/jobs.h"

namespace marquill {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
const FrameSize p360{640, 360}, p720{1280, 720}, p1080{1920, 1080};

// The rule behind "auto": a video per CPU at one thread, fewer where there are fewer videos (their
// threads then share the CPUs) or where half of the memory would not hold them, a few more where
// the videos left over after the full waves could not keep the CPUs busy; a few hardware encodes.
// The large counts stand for machines this suite never runs on.
TEST(AutomaticPlan, AVideoPerCpuAtOneThreadWithinTheVideosAndTheMemory) {
  const struct {
    int cpus;
    std::optional<int> videos;  // nothing: not known, as in a watch
    std::optional<FrameSize> size;
    std::uint64_t memory;
    JobsPlan plan;
    bool hardware = false;
  } cases[] = {
      {1, 10, p1080, 16 * kGiB, {1, 1}},
      {2, 10, p360, 16 * kGiB, {2, 1}},
      {2, 10, p720, 16 * kGiB, {2, 1}},
      {2, 1, p1080, 16 * kGiB, {1, 2}},  // one video keeps both CPUs
      {8, 100, p360, 16 * kGiB, {8, 1}},
      {8, 100, p1080, 16 * kGiB, {8, 1}},
      {8, 3, p1080, 16 * kGiB, {3, 2}},     // the later two get 3 each
      {8, 1, p1080, 16 * kGiB, {1, 4}},     // more threads make one encode no faster
      {8, 100, p1080, 512 * kMiB, {2, 3}},  // 256 MiB for encodes of 106 MiB at one thread
      {8, 100, p720, 512 * kMiB, {3, 2}},
      {8, 100, std::nullopt, 512 * kMiB, {2, 3}},  // taken as 1920x1080
      {8, 100, p720, 0, {8, 1}},                   // memory not known: not a limit
      {15, 16, p720, 16 * kGiB, {16, 1}},          // the one left over runs within the wave
      {15, 17, p1080, 16 * kGiB, {17, 1}},
      {15, 19, p1080, 16 * kGiB, {15, 1}},  // four left over keep the CPUs busy at 3 or 4 each
      {15, 32, p720, 16 * kGiB, {16, 1}},   // two waves of 16
      {15, std::nullopt, p720, 16 * kGiB, {15, 1}},
      {8, 10, p720, 16 * kGiB, {8, 1}},   // the two left over keep all 8 busy at 4 threads
      {8, 10, p360, 16 * kGiB, {10, 1}},  // at 360p two threads are the most useful: 4 of 8
      {8, 1, p360, 16 * kGiB, {1, 2}},
      {15, 8, p1080, 16 * kGiB, {8, 1}},  // the later seven get 2 each
      {64, 1000, p1080, 256 * kGiB, {64, 1}},
      {64, 1000, p1080, 4 * kGiB, {19, 2}},
      {256, 1000, p1080, 1024 * kGiB, {kMostVideosAtOnce, 4}},
      {256, 1000, p360, 1024 * kGiB, {kMostVideosAtOnce, 2}},
      {15, 100, p1080, 16 * kGiB, {3, 4}, true},
      {8, 100, p720, 16 * kGiB, {3, 2}, true},
      {1, 100, p720, 16 * kGiB, {2, 1}, true},
      {8, 1, p720, 16 * kGiB, {1, 4}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(automatic_plan(c.cpus, c.memory, c.size, c.videos, c.hardware), c.plan)
        << c.cpus << " CPUs, " << c.videos.value_or(0) << " videos of "
        << (c.size ? c.size->height : 0) << "p, " << c.memory / kMiB << " MiB"
        << (c.hardware ? ", hardware" : "");
  }
}

// The threads of the encode that starts, with the encodes in flight beside it: how many videos
// are left to start, and each encode in flight as its threads and the share of its video done.
TEST(EncodeShare, TheLastVideosShareTheCpusThatWillBeIdle) {
  const EncodeShare on8(8, 16 * kGiB, p720, 16, false);
  const std::vector<EncodeInFlight> wave(7, {1, 0.1}), ending(7, {1, 0.95});
  const struct {
    const EncodeShare& share;
    int left;
    std::vector<EncodeInFlight> in_flight;
    int threads;
  } cases[] = {
      {on8, 10, {}, 1},
      {on8, 8, wave, 1},    // as many left as slots: one thread each
      {on8, 2, wave, 1},    // the other encodes will run as long: no CPU will be idle
      {on8, 2, ending, 4},  // the wave ends: the last two share its CPUs, each at the most useful
      {on8, 1, {{4, 0}, {1, 0.9}, {1, 0.99}}, 4},
      {on8, 3, {}, 2},  // three videos on 8 CPUs: 2, then 3 and 3
      {on8, 2, {{2, 0}}, 3},
      {on8, 1, {{2, 0}, {3, 0}}, 3},
      // 512 MiB leaves 256 MiB for encodes of 106 MiB at one thread, 21 more a thread.
      {EncodeShare(8, 512 * kMiB, p1080, 16, false), 2, {}, 3},
      {EncodeShare(8, 512 * kMiB, p1080, 16, false), 1, {{3, 0}}, 1},
      {EncodeShare(15, 16 * kGiB, p1080, 15, false), 2, std::vector<EncodeInFlight>(13, {1, 0.9}),
       4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.share.threads_for(c.left, c.in_flight), c.threads)
        << c.left << " left, " << c.in_flight.size() << " in flight";
  }
}

TEST(UsableMemory, TheSmallerLimitHolds) {
  const struct {
    MemoryLimits limits;
    std::uint64_t bytes;
  } cases[] = {
      {{16 * kGiB, ""}, 16 * kGiB},
      {{16 * kGiB, "max"}, 16 * kGiB},
      {{16 * kGiB, "2147483648"}, 2 * kGiB},
      {{kGiB, "2147483648"}, kGiB},
      {{0, "2147483648"}, 2 * kGiB},
      {{16 * kGiB, "garbage"}, 16 * kGiB},
      {{0, ""}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usable_memory(c.limits), c.bytes)
        << c.limits.physical_bytes << " " << c.limits.cgroup_memory_max;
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
