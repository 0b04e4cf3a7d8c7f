/*
 * Closes the HANDLE and stores -1, so closing again does nothing.
 */
#include <windows.h>

#include "platform/held_handle.h"

namespace marquill {

void HeldHandle::close() {
  if (value_ != -1) CloseHandle(reinterpret_cast<HANDLE>(value_));
  value_ = -1;
}

}  // namespace marquill
