#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>

#include "platform/interrupt.h"
#include "platform/interrupt_shared.h"
#include "platform/pipe_posix.h"

namespace marquill {

namespace {

int wake_read = -1;
int wake_write = -1;

// One child runs for each video in flight; the few extra places cover the version question, a
// dialog, the progress terminal and a child started before the last one was reaped.
std::atomic<int> running_children[kMostVideosInFlight + 8];

// The starts between a fork and the note of its child. A program ended at once waits for them,
// so that no child just started outlives it; none begins once that end has begun.
std::atomic<int> starts_under_way{0};
std::atomic<bool> ending_at_once{false};

// The names to remove when the program ends at once: two a video in flight (its temporary copy
// and its claim). A place is free, being filled, noted, or being removed by the handler, which
// takes only noted ones, so that it never reads a place another thread is filling.
struct Removal {
  enum State { free, filling, noted, removing };
  std::atomic<int> state{free};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
Removal removals[2 * kMostVideosInFlight];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler reads these");

// A start is a fork and a note, a moment long; the wait is bounded all the same.
void wait_for_starts_under_way() {
  const timespec pause{0, 1'000'000};
  for (int waited = 0; starts_under_way.load() > 0 && waited < 2000; ++waited) {
    ::nanosleep(&pause, nullptr);
  }
}

[[noreturn]] void end_at_once(int signal_number) {
  ending_at_once.store(true);
  wait_for_starts_under_way();
  for (std::atomic<int>& child : running_children) {
    const int pid = child.load();
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  for (Removal& removal : removals) {
    int noted = Removal::noted;
    if (removal.state.compare_exchange_strong(noted, Removal::removing)) {
      ::unlinkat(removal.folder, removal.name, 0);
    }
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

StopSignalsHeld::StopSignalsHeld() {
  static_assert(sizeof(sigset_t) <= sizeof before_ && alignof(sigset_t) <= 8);
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(before_));
}

StopSignalsHeld::~StopSignalsHeld() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(before_), nullptr);
}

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

// A place the handler is removing stays taken: the program is ending.
void forget_removal_on_abrupt_end(int note) {
  int noted = Removal::noted;
  removals[note].state.compare_exchange_strong(noted, Removal::free);
}

bool begin_child_start() {
  starts_under_way.fetch_add(1);
  if (!ending_at_once.load()) return true;
  starts_under_way.fetch_sub(1);
  return false;
}

void end_child_start() {
  starts_under_way.fetch_sub(1);
}

void note_child_ended(int pid) {
  for (std::atomic<int>& child : running_children) {
    int noted = pid;
    if (child.compare_exchange_strong(noted, 0)) return;
  }
}

}  // namespace marquill
