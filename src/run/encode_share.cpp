/*
 * Splits the CPUs and memory among a run's encodes: the constructor fixes the slot count and the
 * memory budget, and threads_for weighs both against the encodes in flight at each call.
 */
#include "run/encode_share.h"

#include <algorithm>

namespace marquill {

namespace {

// An encode past half of its video ends before one starting now is half done.
constexpr double kEndingSoon = 0.5;

}  // namespace

EncodeShare::EncodeShare(int cpus, std::uint64_t memory, std::optional<FrameSize> frame_size,
                         int videos, bool hardware_encodes)
    : cpus_(cpus),
      slots_(encode_slots(cpus, memory, frame_size, videos, hardware_encodes)),
      frame_size_(frame_size),
      memory_(encode_memory(memory)) {}

int EncodeShare::threads_for(int left_to_start, const std::vector<EncodeInFlight>& encoding) const {
  std::uint64_t held = 0;
  int busy = 0;
  for (const EncodeInFlight& encode : encoding) {
    held += encode_peak_bytes(frame_size_, encode.threads);
    // With 4 threads at 0.3 and 4 at 0.5, held counts both encodes but busy is 4.
    if (encode.fraction_done < kEndingSoon) busy += encode.threads;
  }
  const int free_slots = slots_ - static_cast<int>(encoding.size());
  // When held exceeds the budget, the min makes the unsigned difference 0 instead of letting it
  // wrap.
  return threads_at_start(
      {cpus_, slots_, free_slots, left_to_start, busy, memory_ - std::min(held, memory_)},
      frame_size_);
}

}  // namespace marquill
