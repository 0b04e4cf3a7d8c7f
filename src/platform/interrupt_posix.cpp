#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

#include "platform/interrupt.h"
#include "platform/interrupt_shared.h"
#include "platform/pipe_posix.h"

namespace marquill {

namespace {

int wake_read = -1;
int wake_write = -1;

// One child runs for each video in flight, and a run works on up to 64 videos at once; the few
// extra places cover a dialog and a child started before the last one was reaped.
std::atomic<int> running_children[72];

[[noreturn]] void end_at_once(int signal_number) {
  for (std::atomic<int>& child : running_children) {
    const int pid = child.load();
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  ::_exit(128 + signal_number);
}

// Only async-signal-safe work: the first request is kept and the waits are woken; a second
// Ctrl-C or SIGTERM means the user will not wait for the cleanup.
void on_request(int signal_number) {
  const int saved_errno = errno;
  int none = 0;
  const bool first = received_stop.compare_exchange_strong(none, signal_number);
  if (!first && (signal_number == SIGINT || signal_number == SIGTERM)) end_at_once(signal_number);
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_write, &byte, 1);
  errno = saved_errno;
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
  // Every wait polls the wake pipe, so no call needs to be broken off by the signal itself;
  // restarting spares each plain read and write an EINTR to handle.
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGCHLD, SIG_DFL);
}

void request_stop_by_user() {
  on_request(kWindowClosed);
}

bool sleep_unless_stopped(std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    if (stop_reason()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wake{wake_read, POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(left.count()));
  }
}

int interruption_fd() {
  return wake_read;
}

void note_child_started(int pid) {
  for (std::atomic<int>& child : running_children) {
    int free = 0;
    if (child.compare_exchange_strong(free, pid)) return;
  }
}

void note_child_ended(int pid) {
  for (std::atomic<int>& child : running_children) {
    int noted = pid;
    if (child.compare_exchange_strong(noted, 0)) return;
  }
}

}  // namespace marquill
