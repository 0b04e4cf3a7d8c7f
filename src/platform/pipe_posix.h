#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace marquill {

// A pipe whose two ends are closed on exec and carry the given status flags (O_NONBLOCK or 0).
// macOS has no pipe2, so the flags are set after the pipe is made; no other thread starts
// programs in between, so no child can inherit the ends in that moment. Returns false with errno
// set, and nothing left open, when it fails.
inline bool open_cloexec_pipe(int (&fds)[2], int status_flags) {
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
}

}  // namespace marquill
