#include <fcntl.h>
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
std::error_code write_file(const std::filesystem::path& file, std::string_view bytes, int flags,
                           Existing existing, LinkPolicy links) {
  flags |= O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
  if (links == LinkPolicy::refuse) flags |= O_NOFOLLOW;
  int fd = ::open(file.c_str(), flags, 0666);
  if (fd < 0) return from_errno(errno);
  std::error_code result;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result = from_errno(errno);
  } else if (!S_ISREG(info.st_mode)) {
    result = make_error_code(FileError::not_regular);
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

}  // namespace

std::error_code append_to_file(const std::filesystem::path& file, std::string_view bytes,
                               LinkPolicy links) {
  return write_file(file, bytes, O_APPEND, Existing::keep, links);
}

std::error_code replace_file(const std::filesystem::path& file, std::string_view bytes,
                             LinkPolicy links) {
  return write_file(file, bytes, 0, Existing::cut, links);
}

}  // namespace marquill
