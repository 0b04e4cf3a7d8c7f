/*
 * Holds the recorded stop request and decodes it into a StopReason.
 */
#include "platform/interrupt.h"

#include "platform/interrupt_shared.h"

namespace marquill {

std::atomic<int> received_stop{0};

StopReason stop_reason() {
  const int value = received_stop.load();
  if (value == 0) return {};
  // Without this test, -1 would pass for a signal number.
  if (value == kWindowClosed) return {StopReason::Kind::window_closed, 0};
  return {StopReason::Kind::signal, value};
}

}  // namespace marquill
