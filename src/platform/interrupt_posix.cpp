#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "platform/interrupt.h"
#include "platform/pipe_posix.h"

namespace marquill {

namespace {

std::atomic<int> received{0};
int wake_read = -1;
int wake_write = -1;

// Only async-signal-safe work: the first request is kept, and the wait is woken.
void on_request(int signal_number) {
  int none = 0;
  received.compare_exchange_strong(none, signal_number);
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_write, &byte, 1);
}

}  // namespace

void start_catching_interruptions() {
  int fds[2];
  if (open_cloexec_pipe(fds, O_NONBLOCK)) {
    wake_read = fds[0];
    wake_write = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = on_request;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGCHLD, SIG_DFL);
}

void request_stop_by_user() {
  on_request(kStoppedByUser);
}

int interruption() {
  return received.load();
}

int interruption_fd() {
  return wake_read;
}

}  // namespace marquill
