#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file_facts_win32.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/output_file_shared.h"
#include "platform/paths.h"
#include "platform/text_win32.h"

namespace marquill {

namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

bool is_exists_error(DWORD code) {
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

bool is_link(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Which file a handle has open, for telling whether a name still leads to it.
std::optional<std::uint64_t> file_id(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// Opens the file itself even when it is a link, so that a link can be refused before use. Shared
// for deletion, so that a run can remove its lock file while it still holds the lock.
HANDLE open_unfollowed(const std::filesystem::path& file, DWORD access, DWORD disposition) {
  return CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

// Gives the file the handle has open a new name in one step; the handle needs DELETE access.
Error rename_by_handle(HANDLE file, const std::filesystem::path& to, bool replace) {
  const std::wstring& name = to.native();
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  if (SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return {};
  }
  return is_exists_error(GetLastError()) ? std::make_error_code(std::errc::file_exists)
                                         : last_error();
}

// What the holder wrote into the lock file, as far as it got.
std::string read_note(HANDLE file) {
  std::string note(kLockNoteLimit, '\0');
  OVERLAPPED start{};
  DWORD read = 0;
  if (!ReadFile(file, note.data(), static_cast<DWORD>(note.size()), &read, &start)) read = 0;
  note.resize(read);
  return note;
}

}  // namespace

// Shares reading only: FFmpeg opens the file again by its name to read it, but while this handle
// is open nobody can rename it, remove it, put a link in its place or write into it.
Expected<OpenFile> OpenFile::open_to_read(const std::filesystem::path& file, LinkPolicy links) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) return Error(error);
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (links == LinkPolicy::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE handle = CreateFileW(absolute.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Error(last_error());
  if (links == LinkPolicy::refuse && is_link(handle)) {
    CloseHandle(handle);
    return Error(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return Error(FileError::not_regular);
  }
  return OpenFile(reinterpret_cast<std::intptr_t>(handle), absolute.filename(), absolute);
}

std::optional<FileFacts> OpenFile::facts() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_of(handle_.get()), &info)) return std::nullopt;
  return facts_of(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

std::optional<FileIdentity> OpenFile::identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_of(handle_.get()), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Windows files have no permission bits, and their owner is left to the system.
void OpenFile::set_access(unsigned, std::uint32_t, std::uint32_t) const {}

// FILETIME counts hundreds of nanoseconds, as the facts' modified_ns holds them times 100.
Error OpenFile::set_modified(std::int64_t modified_ns) const {
  const auto ticks = static_cast<std::uint64_t>(modified_ns / 100);
  FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  return SetFileTime(handle_of(handle_.get()), nullptr, nullptr, &written) ? std::error_code()
                                                                           : last_error();
}

std::optional<std::uint64_t> OpenFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(handle_.get()), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool OpenFile::read_at(std::uint64_t offset, std::span<std::uint8_t> into) const {
  while (!into.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1 << 20));
    if (!ReadFile(handle_of(handle_.get()), into.data(), wanted, &read, &at) || read == 0)
      return false;
    into = into.subspan(read);
    offset += read;
  }
  return true;
}

Error OpenFile::flush() const {
  return FlushFileBuffers(handle_of(handle_.get())) ? std::error_code() : last_error();
}

// Windows has no call that starts a file's write-back without waiting for it.
void OpenFile::start_write_back() const {}

std::string OpenFile::name_for_child(std::size_t) const {
  return path_to_utf8(path_);
}

FileLock FileLock::try_lock(const std::filesystem::path& file) {
  HANDLE handle = open_unfollowed(file, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) return {State::error, last_error(), -1};
  if (is_link(handle)) {
    CloseHandle(handle);
    return {State::error, std::make_error_code(std::errc::too_many_symbolic_link_levels), -1};
  }
  // Locked at one byte far past any content, since Windows locks are binding on readers too
  // and a run that finds the lock taken must still read who holds it.
  OVERLAPPED far_byte{};
  far_byte.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &far_byte)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION) {
      FileLock taken(State::taken, {}, -1);
      taken.holder_note_ = read_note(handle);
      CloseHandle(handle);
      return taken;
    }
    CloseHandle(handle);
    return {State::error, std::error_code(static_cast<int>(code), std::system_category()), -1};
  }
  return {State::held, {}, reinterpret_cast<std::intptr_t>(handle)};
}

Error FileLock::write_note(std::string_view note) const {
  if (!handle_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (Error error = replace_content(handle_.get(), note)) return error;
  return FlushFileBuffers(handle_of(handle_.get())) ? std::error_code() : last_error();
}

// Closing the last handle drops the lock; so does the system when the process ends.
// Held without sharing deletion, so that while the job works nobody can rename the folder away
// and put a junction to somewhere else under its name.
Expected<OutputFolder> OutputFolder::open(const std::filesystem::path& folder) {
  HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Error(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(handle);
    return Error(std::make_error_code(std::errc::not_a_directory));
  }
  return OutputFolder(reinterpret_cast<std::intptr_t>(handle), folder);
}

EntryKind OutputFolder::kind_of(const std::filesystem::path& name) const {
  return marquill::kind_of(path_ / name);
}

std::vector<std::filesystem::path> OutputFolder::names() const {
  std::vector<std::filesystem::path> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

// FFmpeg opens the file again by its name, to create or cut it, so the handle shares reading and
// writing; it does not share deletion, so while it is open nobody can rename the file, remove it
// or put a link in its place. No hidden attribute, although the name starts with a dot: Windows
// refuses FFmpeg's open of a hidden file unless the opener asks for hidden too.
Expected<OpenFile> OutputFolder::create_temporary(const std::filesystem::path& prefix,
                                                  unsigned) const {
  Error error;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::filesystem::path name = prefix;
    name += path_from_utf8(random_suffix());
    const std::filesystem::path path = path_ / name;
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      return OpenFile(reinterpret_cast<std::intptr_t>(handle), name, path);
    }
    const DWORD code = GetLastError();
    error = is_exists_error(code) ? std::make_error_code(std::errc::file_exists)
                                  : std::error_code(static_cast<int>(code), std::system_category());
    if (!is_exists_error(code)) break;
  }
  return error;
}

// The held handle cannot rename the file, for it lacks DELETE access, which FFmpeg's open would
// not share. Once it is let go, the handle that renames is opened on the name without sharing
// deletion and shown to reach the same file: anything put in its place meanwhile is refused.
Error OutputFolder::rename(OpenFile& file, const std::filesystem::path& to, Replace replace,
                           RenameWay* way) const {
  if (way != nullptr) *way = RenameWay::no_replace;
  const std::optional<std::uint64_t> held = file_id(handle_of(file.handle_.get()));
  file.handle_.close();
  HANDLE renamer = CreateFileW(file.path_.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (renamer == INVALID_HANDLE_VALUE) return last_error();
  const Error error = held && file_id(renamer) == held
                          ? rename_by_handle(renamer, path_ / to, replace == Replace::yes)
                          : make_error_code(FileError::swapped);
  CloseHandle(renamer);
  return error;
}

Error OutputFolder::discard(OpenFile& file) const {
  file.handle_.close();
  return remove(file.name_);
}

Error OutputFolder::keep_aside(const std::filesystem::path& from,
                               const std::filesystem::path& to) const {
  if (MoveFileExW((path_ / from).c_str(), (path_ / to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  return is_exists_error(GetLastError()) ? std::make_error_code(std::errc::file_exists)
                                         : last_error();
}

Error OutputFolder::remove(const std::filesystem::path& name) const {
  return DeleteFileW((path_ / name).c_str()) ? std::error_code() : last_error();
}

// NTFS journals a rename with the rename itself; the folder has nothing of its own to flush.
Error OutputFolder::flush() const {
  return {};
}

// Taken as FileLock::try_lock takes it: the look at the name after the lock is made on POSIX
// systems only, and after_open runs before the open, which is one step with the lock here.
FileLock OutputFolder::lock(const std::filesystem::path& name,
                            const std::function<void()>& after_open) const {
  if (after_open) after_open();
  return FileLock::try_lock(path_ / name);
}

// Opened for appending only, so that every write lands at the file's end, and for reading,
// which LockFileEx asks of the handle. The lock is on one byte far past any content, as the
// claims' are, so that readers of the file are not held up.
Error OutputFolder::append_row(const std::filesystem::path& name, std::string_view header,
                               std::string_view row, unsigned,
                               std::chrono::milliseconds lock_wait) const {
  HANDLE file = open_unfollowed(path_ / name, GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  OVERLAPPED far_byte{};
  far_byte.OffsetHigh = 0x7FFFFFFF;
  const auto try_once = [file, &far_byte]() -> std::optional<Error> {
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
      return Error();
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION) return std::nullopt;
    return Error(last_error());
  };
  Error error = is_link(file) || GetFileType(file) != FILE_TYPE_DISK
                    ? make_error_code(FileError::not_regular)
                    : lock_in_steps(try_once, lock_wait);
  if (!error) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) error = last_error();
    std::string bytes = size.QuadPart == 0 ? std::string(header) : std::string();
    bytes += row;
    DWORD written = 0;
    if (!error &&
        (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
         written != bytes.size())) {
      error = last_error();
    }
    UnlockFileEx(file, 0, 1, 0, &far_byte);
  }
  CloseHandle(file);
  return error;
}

void OutputFolder::belong_with(const std::filesystem::path&) const {}

// A second Ctrl-C ends the process with the temporary file still open, which does not share
// deletion; the next run that claims the video removes it.
RemovedOnAbruptEnd OutputFolder::remove_on_abrupt_end(const std::filesystem::path&) const {
  return RemovedOnAbruptEnd();
}

RemovedOnAbruptEnd::~RemovedOnAbruptEnd() = default;

}  // namespace marquill
