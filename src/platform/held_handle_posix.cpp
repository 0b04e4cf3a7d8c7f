/*
 * Closes the descriptor and stores -1, so closing again does nothing.
 */
#include <unistd.h>

#include "platform/held_handle.h"

namespace marquill {

void HeldHandle::close() {
  if (value_ >= 0) ::close(static_cast<int>(value_));
  value_ = -1;
}

}  // namespace marquill
