#include <windows.h>

#include <bit>

#include "platform/cpus.h"

namespace marquill {

// The affinity mask covers the process's processor group, which is where its threads run.
int cpus_of_process() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    return std::popcount(static_cast<unsigned long long>(process_mask));
  }
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

std::string cgroup_cpu_max() {
  return {};
}

std::uint64_t physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

std::string cgroup_memory_max() {
  return {};
}

}  // namespace marquill
