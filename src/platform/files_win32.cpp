/*
 * Writes, claims and removes files through Win32 handles, and answers a few questions about the
 * process and its host. One-shot writes open by path, share one routine and close before they
 * return. A claim instead opens once, takes a lock and hands its handle on as an integer, which
 * replace and remove later turn back into a HANDLE. Where links are refused on writing or
 * claiming, the link itself is opened and the open handle is asked, so the check and the write
 * concern the same file.
 */
#include "platform/files.h"
#include "platform/text_win32.h"

namespace marquill {

namespace {

// Must run before any other system call, CloseHandle included, since that may overwrite the
// thread's error code.
std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

// Tells of a link only if the handle was opened with FILE_FLAG_OPEN_REPARSE_POINT; without it the
// handle stands for the link's target. Any reparse point counts, junctions too.
bool is_link(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Cutting needs the write access replace_file asks for; FILE_APPEND_DATA alone gives no right to
// it.
enum class Existing { keep, cut };

// The file is opened without being cut, so that a link is refused before anything about it
// changes; a replacement is cut to nothing only after that check.
Error write_file(const std::filesystem::path& file, std::string_view bytes, DWORD access,
                 Existing existing, LinkPolicy links) {
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (links == LinkPolicy::refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // A missing file is created, even when there are no bytes to write. Without FILE_SHARE_DELETE
  // nobody can rename or remove it while it is open.
  HANDLE handle = CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  Error result;
  if (links == LinkPolicy::refuse && is_link(handle)) {
    // Setting the result here also skips the write loop, so a refused link is only closed.
    result = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  } else if (existing == Existing::cut && !SetEndOfFile(handle)) {
    // A freshly opened handle stands at offset 0, so SetEndOfFile leaves the file empty.
    result = last_error();
  }
  // Goes on after a short write: if 6 of 10 bytes are taken, the next round offers the last 4. A
  // failure sets the result and ends the loop.
  while (!result && !bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      result = last_error();
    }
    bytes.remove_prefix(written);
  }
  CloseHandle(handle);
  return result;
}

}  // namespace

// The user's temporary folder on Windows is the user's own; only a link there is refused.
Error shared_place_problem(const std::filesystem::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  // A path whose attributes can't be read, such as a file not made yet, is no problem here;
  // opening it later gives its own error.
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  // Asked before the folder bit, because a junction carries both and is to be reported as a link.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return make_error_code(FileError::not_regular);
  return {};
}

bool closed_to_others(const std::filesystem::path&) {
  return false;
}

// A constant, so this number tells no two users apart here.
std::uint32_t process_user() {
  return 0;
}

std::uint64_t process_number() {
  return GetCurrentProcessId();
}

// Locked at one byte far past any content, since Windows locks are binding on readers too and
// a watcher must still read the report.
ClaimedFile ClaimedFile::claim(const std::filesystem::path& file) {
  HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {State::refused, last_error(), file, -1};
  if (is_link(handle)) {
    CloseHandle(handle);
    return {State::refused, std::make_error_code(std::errc::too_many_symbolic_link_levels), file,
            -1};
  }
  // The offset's high half alone is set, which puts the locked byte at 0x7FFFFFFF00000000.
  OVERLAPPED far_byte{};
  far_byte.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &far_byte)) {
    // Kept before CloseHandle can change it. Only a lock violation means that another holder has
    // the file; other codes are refusals with their reason.
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (code == ERROR_LOCK_VIOLATION) return {State::taken, {}, file, -1};
    return {State::refused, std::error_code(static_cast<int>(code), std::system_category()), file,
            -1};
  }
  // The handle stays open on purpose: the lock lasts as long as it does.
  return {State::held, {}, file, reinterpret_cast<std::intptr_t>(handle)};
}

std::string host_name() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  // On success size counts the characters without the closing null, so the view ends where the
  // name does.
  return narrow(std::wstring_view(name, size));
}

Error replace_content(std::intptr_t file, std::string_view bytes) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER start{};
  // Earlier writes through the same handle moved its position, so it goes back to 0 before the
  // cut; otherwise the old content up to there would stay.
  if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    return last_error();
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return last_error();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Error ClaimedFile::replace(std::string_view bytes) const {
  // A claim that ended as taken or refused was given -1 for a handle, and so ends here.
  if (!handle_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  return replace_content(handle_.get(), bytes);
}

// The name is opened apart for deleting, so that the claim itself needs no right to delete; the
// file goes once both handles are closed.
Error ClaimedFile::remove() const {
  if (!handle_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  // Opening for DELETE works beside the claim's own handle only because claim shared
  // FILE_SHARE_DELETE.
  HANDLE named = CreateFileW(path_.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION held{};
  BY_HANDLE_FILE_INFORMATION found{};
  Error result;
  // The path may by now name another file. Volume serial and file index together identify a file,
  // so only the one that was claimed gets marked for deletion.
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_.get()), &held) ||
      !GetFileInformationByHandle(named, &found)) {
    result = last_error();
  } else if (held.dwVolumeSerialNumber != found.dwVolumeSerialNumber ||
             held.nFileIndexHigh != found.nFileIndexHigh ||
             held.nFileIndexLow != found.nFileIndexLow) {
    result = make_error_code(FileError::swapped);
  } else {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(named, FileDispositionInfo, &disposition,
                                    sizeof(disposition))) {
      result = last_error();
    }
  }
  CloseHandle(named);
  return result;
}

Error append_to_file(const std::filesystem::path& file, std::string_view bytes, LinkPolicy links) {
  // With FILE_APPEND_DATA and no general write access, the system puts each write at the file's
  // current end, whatever the handle's position.
  return write_file(file, bytes, FILE_APPEND_DATA, Existing::keep, links);
}

Error replace_file(const std::filesystem::path& file, std::string_view bytes, LinkPolicy links) {
  return write_file(file, bytes, GENERIC_WRITE, Existing::cut, links);
}

}  // namespace marquill
