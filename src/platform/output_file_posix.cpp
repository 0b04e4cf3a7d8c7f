#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/output_file.h"

namespace marquill {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::error_code close_checked(int fd, std::error_code result) {
  if (::close(fd) != 0 && !result) result = last_error();
  return result;
}

// fsync leaves the data in the drive's own cache on macOS; only F_FULLFSYNC empties it, and file
// systems that do not support it are left with fsync.
std::error_code sync(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
  return ::fsync(fd) == 0 ? std::error_code() : last_error();
}

std::error_code flush_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  return close_checked(fd, sync(fd));
}

#ifndef __APPLE__
// Without RENAME_NOREPLACE in the file system, a hard link is the other way to give a file a
// name only if that name is free; the old name then goes.
std::error_code link_then_unlink(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    return errno == EEXIST ? std::make_error_code(std::errc::file_exists) : last_error();
  }
  return ::unlink(from.c_str()) == 0 ? std::error_code() : last_error();
}
#endif

}  // namespace

std::error_code create_new_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  return close_checked(fd, {});
}

std::error_code rename_without_replacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
#ifdef __APPLE__
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return {};
  return errno == EEXIST ? std::make_error_code(std::errc::file_exists) : last_error();
#else
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EINVAL || errno == ENOSYS) return link_then_unlink(from, to);
  return errno == EEXIST ? std::make_error_code(std::errc::file_exists) : last_error();
#endif
}

std::error_code flush_file(const std::filesystem::path& file) {
  return flush_path(file, 0);
}

std::error_code flush_folder(const std::filesystem::path& folder) {
  return flush_path(folder, O_DIRECTORY);
}

bool is_real_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileLock FileLock::try_lock(const std::filesystem::path& file) {
  // Not blocking in the open keeps a FIFO planted at the name from hanging the run.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return {State::error, last_error(), -1};
  struct stat info {};
  std::error_code error;
  if (::fstat(fd, &info) != 0) {
    error = last_error();
  } else if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
  }
  if (error) {
    ::close(fd);
    return {State::error, error, -1};
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool taken = errno == EWOULDBLOCK;
    if (!taken) error = last_error();
    ::close(fd);
    return {taken ? State::taken : State::error, error, -1};
  }
  return {State::held, {}, fd};
}

void FileLock::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace marquill
