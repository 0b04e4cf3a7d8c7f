#include "run/jobs.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>

#include "core/text.h"
#include "platform/cpus.h"
#include "platform/paths.h"

namespace marquill {

namespace {

// One encode's peak memory, measured with the caption filter: its size at one thread, and what
// each further thread of decoder, filters and x264 together adds (MiB). At 1920x1080 104 MiB at
// one thread, 125, 165 and 245 at 2, 4 and 8.
struct PeakMemory {
  long pixels;
  double one_thread_mib;
  double per_thread_mib;
};
constexpr PeakMemory kPeaks[] = {
    {640L * 360, 66, 4},
    {1280L * 720, 82, 10},
    {1920L * 1080, 106, 21},
};
constexpr std::uint64_t kMiB = 1024 * 1024;

// "150000 100000" is 1.5 CPUs, which keep 2 busy part of the time: rounded up.
std::optional<int> cgroup_cpus(const std::string& cpu_max) {
  std::istringstream fields(cpu_max);
  std::string quota;
  double period = 0;
  if (!(fields >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
  const std::optional<int> microseconds = whole_number<int>(quota);
  if (!microseconds || *microseconds <= 0) return std::nullopt;
  return static_cast<int>(std::ceil(*microseconds / period));
}

}  // namespace

std::optional<JobsRequest> parse_jobs(std::string_view text) {
  if (text == "auto") return JobsRequest{};
  const std::optional<int> number = whole_number<int>(text);
  if (!number || *number < 1 || *number > kMostVideosAtOnce) return std::nullopt;
  return JobsRequest{number};
}

int usable_cpus(const CpuLimits& limits) {
  int cpus = std::max(1, limits.process_cpus);
  if (limits.slurm_cpus_per_task) {
    if (const std::optional<int> slurm = whole_number<int>(*limits.slurm_cpus_per_task);
        slurm && *slurm > 0) {
      cpus = std::min(cpus, *slurm);
    }
  }
  if (const std::optional<int> quota = cgroup_cpus(limits.cgroup_cpu_max)) {
    cpus = std::min(cpus, std::max(1, *quota));
  }
  return cpus;
}

CpuLimits host_cpu_limits() {
  return {cpus_of_process(), environment_variable("SLURM_CPUS_PER_TASK"), cgroup_cpu_max()};
}

// "max", or a number of bytes.
std::optional<std::uint64_t> cgroup_memory(const std::string& memory_max) {
  const std::optional<std::uint64_t> bytes = whole_number<std::uint64_t>(memory_max);
  if (!bytes || *bytes == 0) return std::nullopt;
  return bytes;
}

std::uint64_t usable_memory(const MemoryLimits& limits) {
  const std::optional<std::uint64_t> group = cgroup_memory(limits.cgroup_memory_max);
  if (!group) return limits.physical_bytes;
  return limits.physical_bytes == 0 ? *group : std::min(*group, limits.physical_bytes);
}

MemoryLimits host_memory_limits() {
  return {physical_memory(), cgroup_memory_max()};
}

std::uint64_t encode_memory(std::uint64_t memory) {
  return memory == 0 ? std::numeric_limits<std::uint64_t>::max() : memory / 2;
}

// Sizes between the measured ones take the next larger one's figures; larger ones grow with
// their pixels.
std::uint64_t encode_peak_bytes(std::optional<FrameSize> frame_size, int threads) {
  const PeakMemory& largest = kPeaks[std::size(kPeaks) - 1];
  const long pixels =
      frame_size ? static_cast<long>(frame_size->width) * frame_size->height : largest.pixels;
  double scale = 1;
  const PeakMemory* peak = &largest;
  for (const PeakMemory& measured : kPeaks) {
    if (pixels <= measured.pixels) {
      peak = &measured;
      break;
    }
  }
  if (pixels > largest.pixels) scale = static_cast<double>(pixels) / largest.pixels;
  const double mib =
      scale * (peak->one_thread_mib + peak->per_thread_mib * (std::max(threads, 1) - 1));
  return static_cast<std::uint64_t>(mib * kMiB);
}

int most_useful_threads(std::optional<FrameSize> frame_size) {
  if (frame_size && static_cast<long>(frame_size->width) * frame_size->height <= 640L * 360) {
    return 2;
  }
  return kMostUsefulThreads;
}

namespace {

// A video per CPU, unless the videos after the full waves would leave CPUs idle at the end even
// at their most useful threads: those run within the waves (a few encodes more than CPUs cost
// the wave less than a last wave on a few cores costs the run).
int software_slots(int cpus, std::optional<int> videos, std::optional<FrameSize> frame_size) {
  if (!videos || *videos <= cpus) return cpus;
  const int waves = *videos / cpus;
  const int left_over = *videos % cpus;
  if (left_over == 0 || left_over * most_useful_threads(frame_size) >= cpus) return cpus;
  return (*videos + waves - 1) / waves;
}

}  // namespace

int encode_slots(int cpus, std::uint64_t memory, std::optional<FrameSize> frame_size,
                 std::optional<int> videos, bool hardware_encodes) {
  const int wanted = hardware_encodes ? std::min(kMostHardwareEncodesAtOnce, 2 * cpus)
                                      : software_slots(cpus, videos, frame_size);
  const std::uint64_t fit = encode_memory(memory) / encode_peak_bytes(frame_size, 1);
  const std::uint64_t slots = std::min<std::uint64_t>(fit, static_cast<std::uint64_t>(wanted));
  return static_cast<int>(std::clamp<std::uint64_t>(slots, 1, kMostVideosAtOnce));
}

int threads_at_start(const EncodeStart& start, std::optional<FrameSize> frame_size) {
  const int left = std::max(start.left_to_start, 1);
  const int threads = left >= start.slots ? start.cpus / std::max(start.slots, 1)
                                          : (start.cpus - start.busy_threads) / left;
  const std::uint64_t others =
      encode_peak_bytes(frame_size, 1) *
      static_cast<std::uint64_t>(std::max(std::min(left, start.free_slots) - 1, 0));
  int chosen = std::clamp(threads, 1, most_useful_threads(frame_size));
  while (chosen > 1 && encode_peak_bytes(frame_size, chosen) + others > start.memory_left) {
    --chosen;
  }
  return chosen;
}

JobsPlan automatic_plan(int cpus, std::uint64_t memory, std::optional<FrameSize> frame_size,
                        std::optional<int> videos, bool hardware_encodes) {
  const int slots = encode_slots(cpus, memory, frame_size, videos, hardware_encodes);
  const int at_once = std::clamp(videos.value_or(slots), 1, slots);
  const EncodeStart first{cpus, slots, slots, videos.value_or(slots), 0, encode_memory(memory)};
  return {at_once, threads_at_start(first, frame_size)};
}

}  // namespace marquill
