#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/frame_size.h"
#include "platform/interrupt.h"

namespace marquill {

// The most videos a run works on at once, whatever it is asked for.
inline constexpr int kMostVideosAtOnce = 64;
static_assert(kMostVideosAtOnce <= kMostVideosInFlight,
              "a second Ctrl-C must find every video in flight in the stop handling's tables");

// What --jobs asks for: a number of videos at once, taken as it is with FFmpeg's own threads, or
// nothing for "auto".
struct JobsRequest {
  std::optional<int> videos_at_once;
  bool operator==(const JobsRequest&) const = default;
};

// "auto", or a whole number from 1 to kMostVideosAtOnce; nothing for anything else.
std::optional<JobsRequest> parse_jobs(std::string_view text);

// What limits the CPUs a run may use: the process's own CPUs, Slurm's share for the task
// (SLURM_CPUS_PER_TASK, when set) and the control group's quota (cpu.max as Linux writes it).
struct CpuLimits {
  int process_cpus = 1;
  std::optional<std::string> slurm_cpus_per_task;
  std::string cgroup_cpu_max;
};

// The CPUs the run may keep busy: the fewest that any limit allows, at least 1.
int usable_cpus(const CpuLimits& limits);

// The limits of this process on this machine.
CpuLimits host_cpu_limits();

// How many cores one encode keeps busy at this frame size, with FFmpeg's own choice of threads;
// the largest measured when the size is not known.
double cores_per_encode(std::optional<FrameSize> frame_size);

// How a run works: videos at once, and the FFmpeg threads of each encode (FFmpeg's own choice
// when nothing).
struct JobsPlan {
  int videos_at_once = 1;
  std::optional<int> encoder_threads;
  bool operator==(const JobsPlan&) const = default;
};

// The plan that gives the most throughput on that many CPUs for videos of that frame size, no
// more of them at once than there are: enough encodes to keep every CPU busy, each with an even
// share of the CPUs as its threads, but one at a time unless encodes side by side are expected to
// finish clearly sooner.
JobsPlan automatic_plan(int cpus, std::optional<FrameSize> frame_size, int videos);

}  // namespace marquill
