#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace marquill {

namespace {

std::error_code write_file(const std::filesystem::path& file, std::string_view bytes, int flags,
                           LinkPolicy links) {
  flags |= O_WRONLY | O_CREAT | O_CLOEXEC;
  if (links == LinkPolicy::refuse) flags |= O_NOFOLLOW;
  int fd = ::open(file.c_str(), flags, 0666);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code result;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = {n < 0 ? errno : EIO, std::generic_category()};
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !result) result = {errno, std::generic_category()};
  return result;
}

}  // namespace

std::error_code append_to_file(const std::filesystem::path& file, std::string_view bytes,
                               LinkPolicy links) {
  return write_file(file, bytes, O_APPEND, links);
}

std::error_code replace_file(const std::filesystem::path& file, std::string_view bytes,
                             LinkPolicy links) {
  return write_file(file, bytes, O_TRUNC, links);
}

}  // namespace marquill
