#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/frame_size.h"
#include "run/jobs.h"

namespace marquill {

// An encode in flight, as the share of CPUs and memory sees it.
struct EncodeInFlight {
  int threads = 1;
  double fraction_done = 0;
};

// The CPUs and memory that "auto" shares among a run's encodes: each encode's threads are
// decided as it starts, from the encodes then in flight.
class EncodeShare {
 public:
  EncodeShare(int cpus, std::uint64_t memory, std::optional<FrameSize> frame_size, int videos,
              bool hardware_encodes);

  // The threads of the encode that starts now, with that many videos left to start (its own
  // among them).
  int threads_for(int left_to_start, const std::vector<EncodeInFlight>& encoding) const;

 private:
  int cpus_;
  int slots_;
  std::optional<FrameSize> frame_size_;
  std::uint64_t memory_;  // that the encodes may hold
};

}  // namespace marquill
