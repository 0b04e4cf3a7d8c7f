#include <windows.h>

#include "platform/interrupt.h"
#include "platform/interrupt_shared.h"

namespace marquill {

namespace {

// Manual-reset: once set it stays set, as the request does.
HANDLE stop_event = nullptr;

// The numbers a POSIX shell would report for the same requests.
int signal_number(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return 2;
    case CTRL_BREAK_EVENT:
      return 21;
    default:
      return 1;  // the console closed, the user logged off, the system shuts down
  }
}

// Runs on a thread of its own; the waits poll the flag. A second Ctrl-C or Ctrl-Break means the
// user will not wait for the cleanup: the program ends at once, and the children's job with it.
// For a closed console Windows ends the process as soon as this returns, so it waits instead:
// the run then has the few seconds the system grants to end its child, remove its temporary
// file and exit.
BOOL WINAPI on_request(DWORD event) {
  int none = 0;
  const bool first = received_stop.compare_exchange_strong(none, signal_number(event));
  const bool from_keyboard = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  if (!first && from_keyboard) ExitProcess(static_cast<UINT>(128 + signal_number(event)));
  SetEvent(stop_event);
  if (!from_keyboard) Sleep(10000);
  return TRUE;
}

}  // namespace

void start_catching_interruptions() {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_request, TRUE);
}

void request_stop_by_user() {
  int none = 0;
  received_stop.compare_exchange_strong(none, kWindowClosed);
  SetEvent(stop_event);
}

bool sleep_unless_stopped(std::chrono::milliseconds time) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(time.count());
  while (!stop_reason()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    Sleep(static_cast<DWORD>(deadline - now < 20 ? deadline - now : 20));
  }
  return true;
}

void* interruption_event() {
  return stop_event;
}

StopSignalsHeld::StopSignalsHeld() = default;
StopSignalsHeld::~StopSignalsHeld() = default;

}  // namespace marquill
