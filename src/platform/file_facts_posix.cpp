/*
 * Answers questions about files from the system's stat record: the functions that take a path fill
 * one, and facts_of and kind_of_mode turn it into the program's own types.
 */
#include "platform/file_facts_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/file_facts.h"

namespace marquill {

namespace {

std::int64_t ns_of(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t modified_ns(const struct stat& info) {
#ifdef __APPLE__
  return ns_of(info.st_mtimespec);
#else
  return ns_of(info.st_mtim);
#endif
}

std::int64_t changed_ns(const struct stat& info) {
#ifdef __APPLE__
  return ns_of(info.st_ctimespec);
#else
  return ns_of(info.st_ctim);
#endif
}

}  // namespace

FileFacts facts_of(const struct stat& info) {
  // The values follow the order of FileFacts' fields. The mask drops the file type and keeps the
  // permission, set-ID and sticky bits.
  return FileFacts{
      static_cast<std::uint64_t>(info.st_size),    modified_ns(info),
      static_cast<unsigned>(info.st_mode & 07777), static_cast<std::uint32_t>(info.st_uid),
      static_cast<std::uint32_t>(info.st_gid),     changed_ns(info)};
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::link;
  return S_ISREG(mode) ? EntryKind::file : EntryKind::other;
}

EntryKind kind_of(const std::filesystem::path& path) {
  struct stat info {};
  // Every failure counts as none, a folder that may not be searched as well as a missing name.
  if (::lstat(path.c_str(), &info) != 0) return EntryKind::none;
  return kind_of_mode(info.st_mode);
}

std::int64_t unix_seconds_of(std::int64_t modified_ns) {
  // Rounds down before 1970 too, where plain division would round towards zero: -1 ns gives -1,
  // not 0.
  return modified_ns >= 0 ? modified_ns / 1'000'000'000
                          : -((-modified_ns + 999'999'999) / 1'000'000'000);
}

std::optional<FileFacts> file_facts(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return facts_of(info);
}

bool name_fits(const std::filesystem::path& folder, const std::filesystem::path& name) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both on failure and where there is no limit.
  const std::size_t limit = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
  return name.native().size() <= limit;
}

}  // namespace marquill
