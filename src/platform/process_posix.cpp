#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace marquill {

struct ChildProcess::Handles {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output, or -1
  int err = -1;  // read end of the child's standard error, or -1
  bool reaped = false;
  int status = 0;
};

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

bool open_pipe(Pipe& pipe, int& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  pipe = {fds[0], fds[1]};
  return true;
}

// Connects one of the child's output descriptors to a pipe or to /dev/null.
int route_stream(posix_spawn_file_actions_t& actions, ChildStream stream, const Pipe& pipe,
                 int target) {
  if (stream == ChildStream::pipe)
    return posix_spawn_file_actions_adddup2(&actions, pipe.write, target);
  return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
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

}  // namespace

ChildStart ChildProcess::start(const std::vector<std::string>& argv, ChildOptions options) {
  if (argv.empty()) return {std::nullopt, "no program given"};
  Pipe out, err;
  int pipe_error = 0;
  if ((options.out == ChildStream::pipe && !open_pipe(out, pipe_error)) ||
      (options.err == ChildStream::pipe && !open_pipe(err, pipe_error))) {
    close_fd(out.read), close_fd(out.write), close_fd(err.read), close_fd(err.write);
    return {std::nullopt, std::strerror(pipe_error)};
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  route_stream(actions, options.out, out, STDOUT_FILENO);
  route_stream(actions, options.err, err, STDERR_FILENO);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(out.write);
  close_fd(err.write);
  if (rc != 0) {
    close_fd(out.read);
    close_fd(err.read);
    return {std::nullopt, std::strerror(rc)};
  }
  return {ChildProcess(new Handles{pid, out.read, err.read}), {}};
}

ChildProcess::ChildProcess(Handles* handles) : handles_(handles) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

void ChildProcess::ReleaseHandles::operator()(Handles* handles) const {
  close_fd(handles->out);
  close_fd(handles->err);
  if (!handles->reaped) {
    ::kill(handles->pid, SIGKILL);
    int status = 0;
    while (::waitpid(handles->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  delete handles;
}

std::size_t ChildProcess::read_out(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (handles_->out >= 0 && filled < buffer.size()) {
    ssize_t n = ::read(handles_->out, buffer.data() + filled, buffer.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return filled;
}

bool ChildProcess::drain(const PipeSink& on_out, const PipeSink& on_err,
                         std::optional<std::chrono::milliseconds> limit) {
  const auto deadline =
      std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  pollfd fds[2] = {{handles_->out, POLLIN, 0}, {handles_->err, POLLIN, 0}};
  const PipeSink* sinks[2] = {&on_out, &on_err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int timeout = limit ? remaining_ms(deadline) : -1;
    if (limit && timeout == 0) return false;
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_once(fds[i].fd, *sinks[i])) fds[i].fd = -1;
    }
  }
  return true;
}

DrainEnd ChildProcess::drain_until(const PipeSink& on_out, const PipeSink& on_err,
                                   std::optional<std::chrono::milliseconds> limit,
                                   const std::function<bool()>& stop) {
  const auto deadline =
      std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  pollfd fds[2] = {{handles_->out, POLLIN, 0}, {handles_->err, POLLIN, 0}};
  const PipeSink* sinks[2] = {&on_out, &on_err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int timeout = limit ? remaining_ms(deadline) : -1;
    if (limit && timeout == 0) return DrainEnd::timed_out;
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_once(fds[i].fd, *sinks[i])) fds[i].fd = -1;
    }
    if (stop()) return DrainEnd::stopped;
  }
  return DrainEnd::ended;
}

void ChildProcess::kill_and_drain(const PipeSink& on_out, const PipeSink& on_err) {
  ::kill(handles_->pid, SIGKILL);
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
    int status = 0;
    while (::waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    handles_->status = decode_status(status);
    handles_->reaped = true;
  }
  return handles_->status;
}

void ChildProcess::detach() {
  // The child is not waited for, so it stays a zombie once it ends, until this program does.
  handles_->reaped = true;
  handles_.reset();
}

}  // namespace marquill
