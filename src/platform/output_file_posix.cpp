#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>

#include "platform/file_facts_posix.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/output_file.h"
#include "platform/output_file_shared.h"
#include "platform/process.h"

namespace marquill {

namespace {

// Each retake follows a holder that removed the name in the moment between an open and a lock;
// a name that keeps changing under the run that many times is someone's doing, and the last
// lock stands as a claim of the video's old file.
constexpr int kLockRetakes = 20;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// fsync leaves the data in the drive's own cache on macOS; only F_FULLFSYNC empties it, and file
// systems that do not support it are left with fsync.
Error sync(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
  return ::fsync(fd) == 0 ? std::error_code() : last_error();
}

// The user's mask, read without changing it where the system shows it (Linux): umask() sets as it
// reads, and a file that another thread created meanwhile would miss the mask.
mode_t creation_mask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Umask:"))
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// The last way, for file systems without either of the others: nothing but another run of the
// program would put a file at the copy's name, and the caller's claim keeps those away.
Error check_then_rename(int folder, const char* from, const char* to, RenameWay& way) {
  way = RenameWay::checked;
  struct stat info {};
  if (::fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::make_error_code(std::errc::file_exists);
  }
  if (errno != ENOENT) return last_error();
  return ::renameat(folder, from, folder, to) == 0 ? std::error_code() : last_error();
}

// Errors that say the file system does not do what was asked, rather than that it failed.
bool unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP ||
         error == EPERM;
}

// Without a rename that never replaces in the file system, a hard link is the other way to give a
// file a name only if that name is free; the old name then goes.
Error link_then_unlink(int folder, const char* from, const char* to, RenameWay& way) {
  way = RenameWay::link;
  if (::linkat(folder, from, folder, to, 0) != 0) {
    if (errno == EEXIST) return std::make_error_code(std::errc::file_exists);
    if (unsupported(errno)) return check_then_rename(folder, from, to, way);
    return last_error();
  }
  return ::unlinkat(folder, from, 0) == 0 ? std::error_code() : last_error();
}

Error rename_no_replace(int folder, const char* from, const char* to, RenameWay& way) {
  way = RenameWay::no_replace;
#ifdef __APPLE__
  if (::renameatx_np(folder, from, folder, to, RENAME_EXCL) == 0) return {};
  if (errno == EEXIST) return std::make_error_code(std::errc::file_exists);
  return errno == ENOTSUP || errno == EINVAL ? link_then_unlink(folder, from, to, way)
                                             : last_error();
#else
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return {};
  if (errno == EINVAL || errno == ENOSYS) return link_then_unlink(folder, from, to, way);
  return errno == EEXIST ? std::make_error_code(std::errc::file_exists) : last_error();
#endif
}

// What the holder wrote into the lock file, as far as it got.
std::string read_note(int fd) {
  std::string note(kLockNoteLimit, '\0');
  const ssize_t n = ::pread(fd, note.data(), note.size(), 0);
  note.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return note;
}

// How a try for a lock went: held (with the open lock file), taken (with its holder's note, as
// far as the holder got) or an error.
struct LockAttempt {
  FileLock::State state = FileLock::State::error;
  Error error;
  int fd = -1;
  std::string note;
};

// Not blocking in the open keeps a FIFO planted at the name from hanging the run.
LockAttempt lock_once(int folder, const std::filesystem::path& file,
                      const std::function<void()>& after_open) {
  LockAttempt attempt;
  const int fd =
      ::openat(folder, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    attempt.error = last_error();
    return attempt;
  }
  if (after_open) after_open();
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    attempt.error = last_error();
  } else if (!S_ISREG(info.st_mode)) {
    attempt.error = std::make_error_code(std::errc::invalid_argument);
  }
  while (!attempt.error && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      attempt.state = FileLock::State::taken;
      attempt.note = read_note(fd);
      ::close(fd);
      return attempt;
    }
    attempt.error = last_error();
  }
  if (attempt.error) {
    ::close(fd);
    return attempt;
  }
  attempt.state = FileLock::State::held;
  attempt.fd = fd;
  return attempt;
}

// The table may be read by no more users than the file its new row tells of, and belongs with
// its folder, not with whoever ran the program there. What this process may not change is left,
// and a table still too open is refused.
Error narrow_table(int folder, int fd, const struct stat& table, unsigned mode) {
  struct stat owner {};
  if (::fstat(folder, &owner) == 0 &&
      (table.st_uid != owner.st_uid || table.st_gid != owner.st_gid)) {
    [[maybe_unused]] const int ignored = ::fchown(fd, owner.st_uid, owner.st_gid);
  }
  const mode_t wanted = static_cast<mode_t>(table.st_mode & 0777 & (mode | 0600));
  if (wanted != (table.st_mode & 0777)) ::fchmod(fd, wanted);
  struct stat now {};
  if (::fstat(fd, &now) != 0) return last_error();
  return (now.st_mode & 0077 & ~mode) != 0 ? make_error_code(FileError::too_open) : Error();
}

// Whether the name in the folder is the open file itself.
bool names_file(int folder, const std::filesystem::path& name, int fd) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 &&
         ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A holder removes its lock file while it still holds it, so a file opened just before that is
// locked once its holder lets go, with no name left to lead another run to it. Such a lock holds
// nothing: it is let go and the name's file is taken afresh.
LockAttempt lock_at(int folder, const std::filesystem::path& file,
                    const std::function<void()>& after_open = {}) {
  for (int attempt = 0;; ++attempt) {
    LockAttempt lock = lock_once(folder, file, attempt == 0 ? after_open : nullptr);
    if (lock.state != FileLock::State::held || names_file(folder, file, lock.fd) ||
        attempt == kLockRetakes) {
      return lock;
    }
    ::close(lock.fd);
  }
}

}  // namespace

// Not blocking in the open keeps a FIFO planted at the name from hanging the run.
Expected<OpenFile> OpenFile::open_to_read(const std::filesystem::path& file, LinkPolicy links) {
  const int flags =
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == LinkPolicy::refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(file.c_str(), flags);
  if (fd < 0) return Error(last_error());
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Error error = S_ISREG(info.st_mode) ? last_error() : make_error_code(FileError::not_regular);
    ::close(fd);
    return error;
  }
  return OpenFile(fd, file.filename(), file);
}

std::optional<FileFacts> OpenFile::facts() const {
  struct stat info {};
  if (::fstat(fd_of(handle_.get()), &info) != 0) return std::nullopt;
  return facts_of(info);
}

std::optional<FileIdentity> OpenFile::identity() const {
  struct stat info {};
  if (::fstat(fd_of(handle_.get()), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

// The owner first: a change of owner may clear bits that the mode then sets. A user who may not
// give a file away may still give it one of their own groups.
void OpenFile::set_access(unsigned mode, std::uint32_t owner, std::uint32_t group) const {
  const int fd = fd_of(handle_.get());
  if (::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) {
    [[maybe_unused]] const int ignored =
        ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group));
  }
  ::fchmod(fd, static_cast<mode_t>(mode & ~creation_mask()));
}

Error OpenFile::set_modified(std::int64_t modified_ns) const {
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(modified_ns / 1'000'000'000),
                                     static_cast<long>(modified_ns % 1'000'000'000)}};
  return ::futimens(fd_of(handle_.get()), times) == 0 ? std::error_code() : last_error();
}

std::optional<std::uint64_t> OpenFile::size() const {
  struct stat info {};
  if (::fstat(fd_of(handle_.get()), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool OpenFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const {
  while (!into.empty()) {
    const ssize_t n =
        ::pread(fd_of(handle_.get()), into.data(), into.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into = into.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

Error OpenFile::flush() const {
  return sync(fd_of(handle_.get()));
}

// Pages already on their way are passed over, so a call while a child still writes the file
// costs little; a failure leaves the work to flush, which reports it.
void OpenFile::start_write_back() const {
#if defined(__linux__)
  ::sync_file_range(fd_of(handle_.get()), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// On macOS, opening /dev/fd/N shares the descriptor's reading position, which a child before
// this one may have left anywhere; FFmpeg reads from where it finds it, so it is put back first.
std::string OpenFile::name_for_child(std::size_t place) const {
#ifdef __APPLE__
  ::lseek(fd_of(handle_.get()), 0, SEEK_SET);
#endif
  return "/dev/fd/" + std::to_string(kFirstHandedDescriptor + static_cast<int>(place));
}

FileLock FileLock::try_lock(const std::filesystem::path& file) {
  LockAttempt attempt = lock_at(AT_FDCWD, file);
  FileLock lock(attempt.state, attempt.error, attempt.fd);
  lock.holder_note_ = std::move(attempt.note);
  return lock;
}

// fsync rather than the full flush to the drive: what counts is that the file server has the
// note, not that it outlives a power cut.
Error FileLock::write_note(std::string_view note) const {
  if (!handle_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (Error error = replace_content(handle_.get(), note)) return error;
  return ::fsync(fd_of(handle_.get())) == 0 ? std::error_code() : last_error();
}

Expected<OutputFolder> OutputFolder::open(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link at the name reads as "not a folder" on Linux and as a loop on macOS and BSD.
    return Error(errno == ELOOP ? std::make_error_code(std::errc::not_a_directory) : last_error());
  }
  return OutputFolder(fd, folder);
}

EntryKind OutputFolder::kind_of(const std::filesystem::path& name) const {
  struct stat info {};
  if (::fstatat(fd_of(handle_.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return EntryKind::none;
  }
  return kind_of_mode(info.st_mode);
}

std::vector<std::filesystem::path> OutputFolder::names() const {
  std::vector<std::filesystem::path> names;
  const int fd = ::fcntl(fd_of(handle_.get()), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  // The duplicate shares its reading position with the folder's own descriptor.
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

Expected<OpenFile> OutputFolder::create_temporary(const std::filesystem::path& prefix,
                                                  unsigned mode) const {
  Error error;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::filesystem::path name = prefix;
    name += random_suffix();
    const int fd =
        ::openat(fd_of(handle_.get()), name.c_str(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return OpenFile(fd, name, path_ / name);
    error = last_error();
    if (errno != EEXIST) break;
  }
  return error;
}

// A rename works on names, and whoever can write into the folder can put something else under
// the temporary name: the name is checked to be the held file before the rename and after it,
// and what someone slipped in between goes again.
Error OutputFolder::rename(OpenFile& file, const std::filesystem::path& to, Replace replace,
                           RenameWay* way) const {
  const int folder = fd_of(handle_.get());
  const int fd = fd_of(file.handle_.get());
  if (!names_file(folder, file.name_, fd)) return make_error_code(FileError::swapped);
  if (replace == Replace::never) {
    RenameWay made = RenameWay::no_replace;
    const Error error = rename_no_replace(folder, file.name_.c_str(), to.c_str(), made);
    if (way != nullptr) *way = made;
    if (error) return error;
  } else if (::renameat(folder, file.name_.c_str(), folder, to.c_str()) != 0) {
    return last_error();
  }
  if (names_file(folder, to, fd)) return {};
  ::unlinkat(folder, to.c_str(), 0);
  return make_error_code(FileError::swapped);
}

Error OutputFolder::discard(OpenFile& file) const {
  const Error error = remove(file.name_);
  file.handle_.close();
  return error;
}

Error OutputFolder::keep_aside(const std::filesystem::path& from,
                               const std::filesystem::path& to) const {
  RenameWay way = RenameWay::no_replace;
  return rename_no_replace(fd_of(handle_.get()), from.c_str(), to.c_str(), way);
}

Error OutputFolder::remove(const std::filesystem::path& name) const {
  return ::unlinkat(fd_of(handle_.get()), name.c_str(), 0) == 0 ? std::error_code() : last_error();
}

Error OutputFolder::flush() const {
  return sync(fd_of(handle_.get()));
}

FileLock OutputFolder::lock(const std::filesystem::path& name,
                            const std::function<void()>& after_open) const {
  LockAttempt attempt = lock_at(fd_of(handle_.get()), name, after_open);
  FileLock lock(attempt.state, attempt.error, attempt.fd);
  lock.holder_note_ = std::move(attempt.note);
  return lock;
}

Error OutputFolder::append_row(const std::filesystem::path& name, std::string_view header,
                               std::string_view row, unsigned mode,
                               std::chrono::milliseconds lock_wait) const {
  const int fd = ::openat(fd_of(handle_.get()), name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          static_cast<mode_t>((mode | 0600) & 0666));
  if (fd < 0) return last_error();
  Error error;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = last_error();
  } else if (!S_ISREG(info.st_mode)) {
    error = make_error_code(FileError::not_regular);
  }
  if (!error) {
    error = lock_in_steps(
        [fd]() -> std::optional<Error> {
          if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Error();
          if (errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
          return Error(last_error());
        },
        lock_wait);
  }
  // Looked at again under the lock: another run may have written the header meanwhile.
  if (!error && ::fstat(fd, &info) != 0) error = last_error();
  if (!error) error = narrow_table(fd_of(handle_.get()), fd, info, mode);
  std::string bytes = info.st_size == 0 ? std::string(header) : std::string();
  bytes += row;
  for (std::string_view rest = bytes; !error && !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

void OutputFolder::belong_with(const std::filesystem::path& parent) const {
  struct stat info {};
  if (::stat(parent.c_str(), &info) != 0 || info.st_uid == ::geteuid()) return;
  if (::fchown(fd_of(handle_.get()), info.st_uid, info.st_gid) == 0) {
    ::fchmod(fd_of(handle_.get()), info.st_mode & 07777);
  }
}

RemovedOnAbruptEnd OutputFolder::remove_on_abrupt_end(const std::filesystem::path& name) const {
  return RemovedOnAbruptEnd(note_removal_on_abrupt_end(fd_of(handle_.get()), name.c_str()));
}

RemovedOnAbruptEnd::~RemovedOnAbruptEnd() {
  if (slot_ >= 0) forget_removal_on_abrupt_end(slot_);
}

}  // namespace marquill
