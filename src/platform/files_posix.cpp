#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace marquill {

namespace {

std::error_code from_errno(int error) {
  return {error, std::generic_category()};
}

enum class Existing { keep, cut };

// Opened without blocking and without being cut, so that a FIFO or a device planted at the name
// can neither hang the program nor lose its content: anything but a regular file is refused
// before a byte is written.
Error write_file(const std::filesystem::path& file, std::string_view bytes, int flags,
                 Existing existing, LinkPolicy links) {
  flags |= O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
  if (links == LinkPolicy::refuse) flags |= O_NOFOLLOW;
  int fd = ::open(file.c_str(), flags, 0666);
  if (fd < 0) return from_errno(errno);
  Error result;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result = from_errno(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result = make_error_code(FileError::not_regular);
  } else if (links == LinkPolicy::refuse && info.st_uid != ::geteuid()) {
    result = make_error_code(FileError::not_own);
  } else if (existing == Existing::cut && ::ftruncate(fd, 0) != 0) {
    result = from_errno(errno);
  }
  while (!result && !bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = from_errno(n < 0 ? errno : EIO);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !result) result = from_errno(errno);
  return result;
}

// Open for writing only after the checks on what it is; a file of another user's is refused
// before anything is written or cut.
Error check_claimable(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return from_errno(errno);
  if (!S_ISREG(info.st_mode)) return make_error_code(FileError::not_regular);
  if (info.st_uid != ::geteuid()) return make_error_code(FileError::not_own);
  return {};
}

}  // namespace

Error shared_place_problem(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return {};
  if (S_ISLNK(info.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (!S_ISREG(info.st_mode)) return make_error_code(FileError::not_regular);
  if (info.st_uid != ::geteuid()) return make_error_code(FileError::not_own);
  return {};
}

// Root passes every folder, but the copy is for whoever else reads it.
bool closed_to_others(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(file, error);
  if (error) return true;
  for (std::filesystem::path folder = real.parent_path();; folder = folder.parent_path()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !(info.st_mode & S_IXOTH)) return true;
    if (folder == folder.root_path()) return false;
  }
}

std::uint32_t process_user() {
  return static_cast<std::uint32_t>(::geteuid());
}

std::uint64_t process_number() {
  return static_cast<std::uint64_t>(::getpid());
}

ClaimedFile ClaimedFile::claim(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return {State::refused, from_errno(errno), file, -1};
  Error error = check_claimable(fd);
  while (!error && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      ::close(fd);
      return {State::taken, {}, file, -1};
    }
    error = from_errno(errno);
  }
  if (error) {
    ::close(fd);
    return {State::refused, error, file, -1};
  }
  return {State::held, {}, file, fd};
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

Error replace_content(std::intptr_t handle, std::string_view bytes) {
  const int fd = static_cast<int>(handle);
  if (::ftruncate(fd, 0) != 0) return from_errno(errno);
  off_t at = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return from_errno(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return {};
}

Error ClaimedFile::replace(std::string_view bytes) const {
  if (!handle_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  return replace_content(handle_.get(), bytes);
}

// Only the user's own processes can change a name in a folder with the sticky bit, such as /tmp,
// and none of them takes a name another run holds.
Error ClaimedFile::remove() const {
  if (!handle_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  struct stat held {};
  struct stat named {};
  if (::fstat(static_cast<int>(handle_.get()), &held) != 0) return from_errno(errno);
  if (::lstat(path_.c_str(), &named) != 0) return from_errno(errno);
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return make_error_code(FileError::swapped);
  }
  if (::unlink(path_.c_str()) != 0) return from_errno(errno);
  return {};
}

Error append_to_file(const std::filesystem::path& file, std::string_view bytes, LinkPolicy links) {
  return write_file(file, bytes, O_APPEND, Existing::keep, links);
}

Error replace_file(const std::filesystem::path& file, std::string_view bytes, LinkPolicy links) {
  return write_file(file, bytes, 0, Existing::cut, links);
}

}  // namespace marquill
