#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <iterator>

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

// The names to remove when the program ends at once: two a video in flight, for as many videos as
// a run works on together. A place is free, being filled, or noted; the handler reads only the
// noted ones.
struct Removal {
  enum State { free, filling, noted };
  std::atomic<int> state{free};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
Removal removals[32];

[[noreturn]] void end_at_once(int signal_number) {
  for (std::atomic<int>& child : running_children) {
    const int pid = child.load();
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  for (Removal& removal : removals) {
    if (removal.state.load() == Removal::noted) ::unlinkat(removal.folder, removal.name, 0);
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

int note_removal_on_abrupt_end(int folder_fd, const char* name) {
  const std::size_t length = std::strlen(name);
  if (length > NAME_MAX) return -1;
  for (int i = 0; i < static_cast<int>(std::size(removals)); ++i) {
    int free = Removal::free;
    if (!removals[i].state.compare_exchange_strong(free, Removal::filling)) continue;
    removals[i].folder = folder_fd;
    std::memcpy(removals[i].name, name, length + 1);
    removals[i].state.store(Removal::noted);
    return i;
  }
  return -1;
}

void forget_removal_on_abrupt_end(int note) {
  removals[note].state.store(Removal::free);
}

void note_child_ended(int pid) {
  for (std::atomic<int>& child : running_children) {
    int noted = pid;
    if (child.compare_exchange_strong(noted, 0)) return;
  }
}

}  // namespace marquill
