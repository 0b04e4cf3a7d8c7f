#pragma once

#include <atomic>

namespace marquill {

// The first request to stop, as each system's handler records it: 0 while nobody has asked,
// the signal's number, or kWindowClosed.
inline constexpr int kWindowClosed = -1;
extern std::atomic<int> received_stop;

}  // namespace marquill
