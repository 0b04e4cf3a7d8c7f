#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace marquill {

namespace {

std::atomic<int> received{0};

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

// Runs on a thread of its own; the waits poll the flag. For a closed console Windows ends the
// process as soon as this returns, so it waits instead: the run then has the few seconds the
// system grants to end its child, remove its temporary file and exit.
BOOL WINAPI on_request(DWORD event) {
  int none = 0;
  received.compare_exchange_strong(none, signal_number(event));
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(10000);
  return TRUE;
}

}  // namespace

void start_catching_interruptions() {
  SetConsoleCtrlHandler(on_request, TRUE);
}

void request_stop_by_user() {
  int none = 0;
  received.compare_exchange_strong(none, kStoppedByUser);
}

int interruption() {
  return received.load();
}

}  // namespace marquill
