#pragma once

#include <cstdint>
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

// What limits the memory a run may use: the machine's memory and the control group's limit
// (memory.max as Linux writes it).
struct MemoryLimits {
  std::uint64_t physical_bytes = 0;
  std::string cgroup_memory_max;
};

// The bytes of memory the run may use: the smaller limit; 0 when neither is known.
std::uint64_t usable_memory(const MemoryLimits& limits);

// The limits of this process on this machine.
MemoryLimits host_memory_limits();

// More threads than this make one encode no faster, only larger.
inline constexpr int kMostUsefulThreads = 4;

// The threads beyond which an encode of videos of that frame size gets little faster: at
// 640x360 and below two (a third adds a tenth), larger ones kMostUsefulThreads.
int most_useful_threads(std::optional<FrameSize> frame_size);

// Hardware encodes that "auto" runs at once at most: each keeps the processor busy only with its
// decode and the caption filter, and consumer cards refuse sessions beyond a few (3 on many).
inline constexpr int kMostHardwareEncodesAtOnce = 3;

// The most memory one FFmpeg encode of videos of that frame size holds, with that many threads
// for its decoder, its filters and x264 alike; a 1920x1080 video's when the size is not known.
std::uint64_t encode_peak_bytes(std::optional<FrameSize> frame_size, int threads);

// How a run works: videos at once, and the FFmpeg threads of each encode (FFmpeg's own choice
// when nothing; under "auto", those of the first encodes, and the later ones get theirs as they
// start).
struct JobsPlan {
  int videos_at_once = 1;
  std::optional<int> encoder_threads;
  bool operator==(const JobsPlan&) const = default;
};

// How many encodes "auto" runs side by side on that many CPUs and bytes of memory (0: not known)
// for that many videos (nothing: not known, as in a watch) of that frame size. Software encodes:
// one per CPU, which is where encodes side by side finish soonest; but where the videos left
// over after the full waves are too few to keep the CPUs busy even at their most useful
// threads, they are spread over the waves instead (16 videos on 15 CPUs all at once, not 15 and
// then one alone on 4 of the 15). Hardware encodes: kMostHardwareEncodesAtOnce, or two per CPU
// where there are fewer CPUs. No more than half of the memory holds at their peak at one
// thread, and at most kMostVideosAtOnce.
int encode_slots(int cpus, std::uint64_t memory, std::optional<FrameSize> frame_size,
                 std::optional<int> videos, bool hardware_encodes);

// The share of the run's memory that the encodes side by side may hold, leaving the rest to the
// system, the page cache and the program; all of it when the memory is not known.
std::uint64_t encode_memory(std::uint64_t memory);

// What the run knows as an encode is about to start under "auto".
struct EncodeStart {
  int cpus = 1;
  int slots = 1;          // encode_slots for the run
  int free_slots = 1;     // this video's among them
  int left_to_start = 1;  // this video among them
  // The threads of the encodes in flight that will still run beside this one: those not yet
  // half done.
  int busy_threads = 0;
  // Of the memory that encodes may hold, what those in flight do not.
  std::uint64_t memory_left = 0;
};

// The threads of the encode that starts. While there are at least as many videos left to start
// as slots, the slots' even share of the CPUs (one thread where there is a slot per CPU). When
// fewer are left, the videos left share the CPUs that will be idle, those that the encodes still
// far from their end do not hold, so that the end of a folder does not run on a few cores. At
// most most_useful_threads, and no more than the memory left holds beside the other videos that
// can start now, at one thread each.
int threads_at_start(const EncodeStart& start, std::optional<FrameSize> frame_size);

// The plan for "auto" on that many CPUs and bytes of memory (0: not known), for that many videos
// (nothing: not known) of that frame size: encode_slots at once, no more than there are videos,
// and the threads of the first of them.
JobsPlan automatic_plan(int cpus, std::uint64_t memory, std::optional<FrameSize> frame_size,
                        std::optional<int> videos, bool hardware_encodes);

}  // namespace marquill
