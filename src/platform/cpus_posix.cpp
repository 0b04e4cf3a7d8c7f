#if defined(__linux__)
#include <sched.h>
#endif
#include <unistd.h>

#include <fstream>

#include "platform/cpus.h"

namespace marquill {

#if defined(__linux__)
namespace {

std::string first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace
#endif

int cpus_of_process() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return CPU_COUNT(&set);
  }
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// The process's own group is named in /proc/self/cgroup ("0::/some/group" under cgroup v2); a
// container sees its own group at the root.
std::string cgroup_cpu_max() {
#if defined(__linux__)
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (!line.starts_with("0::")) continue;
    const std::string own = first_line("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
    if (!own.empty()) return own;
  }
  return first_line("/sys/fs/cgroup/cpu.max");
#else
  return {};
#endif
}

}  // namespace marquill
