#pragma once

#include <cstdint>
#include <string>

namespace marquill {

// How many CPUs this process may run on: its affinity where the system keeps one (Linux,
// Windows), the number of CPUs online elsewhere (macOS); at least 1.
int cpus_of_process();

// The CPU quota of the process's control group as Linux writes it in cpu.max ("max 100000", or
// "150000 100000" for one and a half CPUs); empty where there is none or no such file.
std::string cgroup_cpu_max();

// The machine's physical memory in bytes; 0 where it cannot be learnt.
std::uint64_t physical_memory();

// The memory limit of the process's control group as Linux writes it in memory.max ("max", or a
// number of bytes); empty where there is none or no such file.
std::string cgroup_memory_max();

}  // namespace marquill
