#include "run/jobs.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/text.h"
#include "platform/cpus.h"
#include "platform/paths.h"

namespace marquill {

namespace {

// Measured on a 2-core machine over one encode with the caption filter: user and system time
// over wall time (bench/jobs.sh prints them). At 1280x720 three bench rounds on a quiet machine
// gave 1.48, 1.45 and 1.59; at 1920x1080 two gave 1.72 and 1.75.
constexpr double kCoresAt360p = 1.46;
constexpr double kCoresAt720p = 1.51;
constexpr double kCoresAt1080p = 1.74;
// Encodes side by side each lose about this share of their speed to one another (caches, memory,
// threads of fewer use). On the quiet 2-core machine two at once finished 1.22-1.31 times sooner
// at 1280x720, where the cores alone promised 1.32, and 1.11 times sooner at 1920x1080, where
// they promised 1.15.
constexpr double kSideBySideShare = 0.95;
// Below this gain, encodes side by side are within the machine's noise of one at a time.
constexpr double kWorthwhileGain = 1.05;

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

// Sizes between the measured ones take the next larger one's figure.
double cores_per_encode(std::optional<FrameSize> frame_size) {
  if (!frame_size) return kCoresAt1080p;
  const long pixels = static_cast<long>(frame_size->width) * frame_size->height;
  if (pixels <= 640L * 360) return kCoresAt360p;
  if (pixels <= 1280L * 720) return kCoresAt720p;
  return kCoresAt1080p;
}

JobsPlan automatic_plan(int cpus, std::optional<FrameSize> frame_size, int videos) {
  const double one = cores_per_encode(frame_size);
  const int fill = static_cast<int>(std::ceil(cpus / one - 1e-9));
  const int at_once = std::clamp(std::min(fill, videos), 1, kMostVideosAtOnce);
  if (at_once == 1) return {};
  const double busy = std::min<double>(cpus, at_once * one) * kSideBySideShare;
  if (busy < one * kWorthwhileGain) return {};
  const int threads = (cpus + at_once - 1) / at_once;
  return {at_once, threads};
}

}  // namespace marquill
