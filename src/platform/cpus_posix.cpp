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

#if defined(__linux__)
namespace {

// The process's own group is named in /proc/self/cgroup ("0::/some/group" under cgroup v2); a
// container sees its own group at the root.
std::string cgroup_setting(const std::string& file) {
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (!line.starts_with("0::")) continue;
    const std::string own = first_line("/sys/fs/cgroup" + line.substr(3) + "/" + file);
    if (!own.empty()) return own;
  }
  return first_line("/sys/fs/cgroup/" + file);
}

}  // namespace
#endif

std::string cgroup_cpu_max() {
#if defined(__linux__)
  return cgroup_setting("cpu.max");
#else
  return {};
#endif
}

std::string cgroup_memory_max() {
#if defined(__linux__)
  return cgroup_setting("memory.max");
#else
  return {};
#endif
}

// Linux and macOS both answer in pages.
std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace marquill
