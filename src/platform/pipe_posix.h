#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace marquill {

// A pipe whose two ends are closed on exec and carry the given status flags (O_NONBLOCK or 0).
// Where there is pipe2 (Linux) both come with the pipe, so that no child another thread starts
// meanwhile can inherit its ends; macOS has none and sets them after, so there the child-process
// facility makes its pipes and starts its children one thread at a time. Returns false with errno
// set, and nothing left open, when it fails.
inline bool open_cloexec_pipe(int (&fds)[2], int status_flags) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC | status_flags) == 0;
#else
  if (::pipe(fds) != 0) return false;
  for (int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
        (status_flags != 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | status_flags) != 0)) {
      const int error = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      errno = error;
      return false;
    }
  }
  return true;
#endif
}

}  // namespace marquill
