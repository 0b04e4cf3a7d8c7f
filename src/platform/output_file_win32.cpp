#include "platform/output_file.h"
#include "platform/text_win32.h"

namespace marquill {

namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

bool is_exists_error(DWORD code) {
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

bool is_link(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens the file itself even when it is a link, so that a link can be refused before use. Shared
// for deletion, so that a run can remove its lock file while it still holds the lock.
HANDLE open_unfollowed(const std::filesystem::path& file, DWORD access, DWORD disposition) {
  return CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

}  // namespace

// No hidden attribute, although the name starts with a dot: FFmpeg opens the file to replace
// it, and Windows refuses that for a hidden file unless the opener asks for hidden too.
std::error_code create_new_file(const std::filesystem::path& file) {
  HANDLE handle = open_unfollowed(file, GENERIC_WRITE, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) {
    return is_exists_error(GetLastError()) ? std::make_error_code(std::errc::file_exists)
                                           : last_error();
  }
  CloseHandle(handle);
  return {};
}

// Write-through returns only once the move is on disk, which stands in for flushing the folder.
std::error_code rename_without_replacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  return is_exists_error(GetLastError()) ? std::make_error_code(std::errc::file_exists)
                                         : last_error();
}

std::error_code flush_file(const std::filesystem::path& file) {
  HANDLE handle = open_unfollowed(file, GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  std::error_code result;
  if (is_link(handle)) {
    result = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  } else if (!FlushFileBuffers(handle)) {
    result = last_error();
  }
  CloseHandle(handle);
  return result;
}

std::error_code flush_folder(const std::filesystem::path&) {
  return {};
}

bool is_real_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

FileLock FileLock::try_lock(const std::filesystem::path& file) {
  HANDLE handle = open_unfollowed(file, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) return {State::error, last_error(), -1};
  if (is_link(handle)) {
    CloseHandle(handle);
    return {State::error, std::make_error_code(std::errc::too_many_symbolic_link_levels), -1};
  }
  OVERLAPPED whole_file{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &whole_file)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (code == ERROR_LOCK_VIOLATION) return {State::taken, {}, -1};
    return {State::error, {static_cast<int>(code), std::system_category()}, -1};
  }
  return {State::held, {}, reinterpret_cast<std::intptr_t>(handle)};
}

// Closing the last handle drops the lock; so does the system when the process ends.
void FileLock::release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace marquill
