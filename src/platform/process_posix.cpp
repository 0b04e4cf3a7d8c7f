#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <span>
#include <utility>

#include "platform/interrupt.h"
#include "platform/pipe_posix.h"
#include "platform/process.h"

namespace marquill {

struct ChildProcess::Handles {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output, or -1
  int err = -1;  // read end of the child's standard error, or -1
  bool reaped = false;
  int status = 0;
  bool ends_on_stop = true;
};

namespace {

// The most files one child is handed: an encode reads its source and writes its copy.
constexpr int kMostChildFiles = 4;

// macOS makes a pipe's ends close on exec only after making the pipe: no child may be started
// in that moment, or it would inherit them.
#if !defined(__linux__)
std::mutex starting;
#endif

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

bool open_pipe(Pipe& pipe, int& error) {
#if !defined(__linux__)
  const std::scoped_lock one_at_a_time(starting);
#endif
  int fds[2];
  if (!open_cloexec_pipe(fds, 0)) {
    error = errno;
    return false;
  }
  pipe = {fds[0], fds[1]};
  return true;
}

// What a child is given, prepared by the parent: its output streams (-1 for the null device),
// the files handed to it, and the pipe that reports a failed exec.
struct ChildFiles {
  int out = -1;
  int err = -1;
  const int* handed = nullptr;
  int handed_count = 0;
  int report = -1;
};

[[noreturn]] void fail_start(int report) {
  const int error = errno;
  [[maybe_unused]] ssize_t ignored = ::write(report, &error, sizeof error);
  ::_exit(127);
}

// Puts the standard streams at 0-2 and the handed files at 3, 4, …, open across exec. Every other
// file of the program's is closed on exec; where the system can, the rest is closed outright as
// well, since a library's own stream (std::ifstream) is opened without that flag and another
// thread may hold one right now. The report pipe moves past the handed files, closed on exec.
void place_files(const ChildFiles& files, int& report) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) fail_start(report);
  const int streams[3] = {null, files.out < 0 ? null : files.out, files.err < 0 ? null : files.err};
  const int past_handed = kFirstHandedDescriptor + files.handed_count;
  int moved[kMostChildFiles];
  for (int i = 0; i < files.handed_count; ++i) {
    moved[i] = ::fcntl(files.handed[i], F_DUPFD_CLOEXEC, past_handed);
    if (moved[i] < 0) fail_start(report);
  }
  report = ::fcntl(report, F_DUPFD_CLOEXEC, past_handed);
  if (report < 0) ::_exit(127);
  for (int fd = 0; fd < 3; ++fd) {
    // A descriptor already in place keeps its close-on-exec flag through dup2, so it is cleared.
    const bool placed =
        streams[fd] == fd ? ::fcntl(fd, F_SETFD, 0) == 0 : ::dup2(streams[fd], fd) >= 0;
    if (!placed) fail_start(report);
  }
  for (int i = 0; i < files.handed_count; ++i) {
    if (::dup2(moved[i], kFirstHandedDescriptor + i) < 0) fail_start(report);
  }
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
  ::close_range(static_cast<unsigned>(past_handed), ~0U, CLOSE_RANGE_CLOEXEC);
#endif
}

// The child's side of a start, between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_child(const char* program, char* const* args, ChildFiles files,
                               pid_t parent, const sigset_t& signals_before) {
#if defined(__linux__)
  // Killed with us, even when we are killed outright and can end nothing ourselves. The signal
  // comes when the thread that forked ends, not only the process: every thread that starts a
  // child (the run's own, a worker, the version question's) waits for it to end or lets it run
  // on detached only from the run's own thread, which lasts as long as the program.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
#else
  // No parent-death signal here: a child that outlives a program killed outright ends at its next
  // write into a pipe nobody reads, or finishes into a temporary file the next run removes.
  (void)parent;
#endif
  // The program ignores SIGPIPE for itself; FFmpeg should die of it as usual. The stop signals
  // were blocked only for the start.
  ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &signals_before, nullptr);
  int report = files.report;
  place_files(files, report);
  ::execv(program, args);
  fail_start(report);
}

// The errno of a failed exec, read from the report pipe; 0 when exec succeeded and closed it.
int exec_error(int report) {
  int error = 0;
  ssize_t n;
  while ((n = ::read(report, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n == sizeof error ? error : 0;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads once from fd into the sink; returns false at the end of the stream or on an error.
bool read_once(int fd, const PipeSink& sink) {
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (sink) sink(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The signals that ask the program to stop.
sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal_number);
  return signals;
}

// Whether the child has ended, leaving it unreaped: its pid cannot be taken by another process
// until it is reaped, so a request that ends the program at once never kills a stranger.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid == pid;
}

// Waits until the child has ended, killing it when a stop is asked for and it ends on one, and
// reaps it; returns the raw status, or nothing.
std::optional<int> reap(pid_t pid, bool ends_on_stop) {
  int pause_ms = 1;  // short at first: FFmpeg usually ends just after closing its output
  bool killed = false;
  while (!has_ended(pid)) {
    if (ends_on_stop && !killed && stop_reason()) {
      ::kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    pollfd wake{ends_on_stop && !killed ? interruption_fd() : -1, POLLIN, 0};
    ::poll(&wake, 1, pause_ms);
    pause_ms = std::min(pause_ms * 2, 50);
  }
  note_child_ended(pid);
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid) return std::nullopt;
  return status;
}

// The fork, one thread at a time where pipes are made in two steps.
pid_t fork_child() {
#if !defined(__linux__)
  const std::scoped_lock one_at_a_time(starting);
#endif
  return ::fork();
}

}  // namespace

Expected<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                           ChildOptions options) {
  if (argv.empty()) return Error(ChildError::no_program);
  if (options.handed.size() > kMostChildFiles)
    return Error(std::make_error_code(std::errc::argument_list_too_long));
  int handed[kMostChildFiles];
  for (std::size_t i = 0; i < options.handed.size(); ++i) {
    handed[i] = static_cast<int>(options.handed[i]);
  }
  Pipe out, err;
  int pipe_error = 0;
  if ((options.out == ChildStream::pipe && !open_pipe(out, pipe_error)) ||
      (options.err == ChildStream::pipe && !open_pipe(err, pipe_error))) {
    close_fd(out.read), close_fd(out.write), close_fd(err.read), close_fd(err.write);
    return Error(std::error_code(pipe_error, std::generic_category()));
  }

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // With the stop signals held back, a request cannot fall between the start and the note of
  // the child, which a request that ends the program at once relies on.
  const sigset_t held = stop_signals();
  sigset_t signals_before;
  ::pthread_sigmask(SIG_BLOCK, &held, &signals_before);
  Pipe report;
  const pid_t parent = ::getpid();
  pid_t pid = -1;
  const bool started = begin_child_start();
  const bool stopping = !started || (options.ends_on_stop && stop_reason());
  if (!stopping && open_pipe(report, pipe_error)) pid = fork_child();
  if (pid == 0) {
    become_child(
        args[0], args.data(),
        {out.write, err.write, handed, static_cast<int>(options.handed.size()), report.write},
        parent, signals_before);
  }
  if (pid < 0 && pipe_error == 0) pipe_error = errno;
  if (pid > 0) note_child_started(pid);
  if (started) end_child_start();
  ::pthread_sigmask(SIG_SETMASK, &signals_before, nullptr);
  close_fd(out.write);
  close_fd(err.write);
  close_fd(report.write);
  const int start_error = pid < 0 ? pipe_error : exec_error(report.read);
  close_fd(report.read);
  if (stopping || start_error != 0) {
    if (pid > 0) reap(pid, false);
    close_fd(out.read);
    close_fd(err.read);
    if (stopping) return Error(ChildError::stopping);
    return Error(std::error_code(start_error, std::generic_category()));
  }
  return ChildProcess(new Handles{pid, out.read, err.read, false, 0, options.ends_on_stop});
}

void ChildProcess::ReleaseHandles::operator()(Handles* handles) const {
  close_fd(handles->out);
  close_fd(handles->err);
  if (!handles->reaped) {
    ::kill(handles->pid, SIGKILL);
    reap(handles->pid, false);
  }
  delete handles;
}

DrainEnd ChildProcess::drain_until(const PipeSink& on_out, const PipeSink& on_err,
                                   std::optional<std::chrono::milliseconds> limit,
                                   const std::function<bool()>& stop) {
  const auto deadline =
      std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  const bool ends_on_stop = handles_->ends_on_stop;
  pollfd fds[3] = {{handles_->out, POLLIN, 0},
                   {handles_->err, POLLIN, 0},
                   {ends_on_stop ? interruption_fd() : -1, POLLIN, 0}};
  const PipeSink* sinks[2] = {&on_out, &on_err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (ends_on_stop && stop_reason()) {
      ::kill(handles_->pid, SIGKILL);
      wait();
      return DrainEnd::interrupted;
    }
    int timeout = limit ? remaining_ms(deadline) : -1;
    if (limit && timeout == 0) return DrainEnd::timed_out;
    int ready = ::poll(fds, 3, timeout);
    if (ready < 0 && errno == EINTR) continue;
    // Taken for the pipes' end, a failed wait would pass a cut-off output as whole.
    if (ready < 0) {
      ::kill(handles_->pid, SIGKILL);
      wait();
      return DrainEnd::failed;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_once(fds[i].fd, *sinks[i])) fds[i].fd = -1;
    }
    if (stop()) return DrainEnd::stopped;
  }
  return DrainEnd::ended;
}

void ChildProcess::kill_and_drain(const PipeSink& on_out, const PipeSink& on_err) {
  // Once reaped, the pid may already belong to another process.
  if (!handles_->reaped) ::kill(handles_->pid, SIGKILL);
  wait();
  // Whatever the child wrote is in the pipes now; a process it left behind may still hold them
  // open, so only what is there is read, without waiting for their end.
  for (auto [fd, sink] : {std::pair{handles_->out, &on_out}, std::pair{handles_->err, &on_err}}) {
    if (fd < 0) continue;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (read_once(fd, *sink)) {
    }
  }
}

int ChildProcess::wait() {
  if (!handles_->reaped) {
    const std::optional<int> status = reap(handles_->pid, handles_->ends_on_stop);
    handles_->status = status ? decode_status(*status) : -1;
    handles_->reaped = true;
  }
  return handles_->status;
}

void ChildProcess::detach() {
  // The child is not waited for, so it stays a zombie once it ends, until this program does.
  note_child_ended(handles_->pid);
  handles_->reaped = true;
  handles_.reset();
}

Error program_start_problem(const std::filesystem::path& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) return std::error_code(errno, std::generic_category());
  // A folder passes the test for execute permission, yet cannot be started.
  if (S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::permission_denied);
  if (::access(program.c_str(), X_OK) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace marquill
