#include "platform/files.h"
#include "platform/text_win32.h"

namespace marquill {

namespace {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

bool is_link(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

enum class Existing { keep, cut };

// The file is opened without being cut, so that a link is refused before anything about it
// changes; a replacement is cut to nothing only after that check.
std::error_code write_file(const std::filesystem::path& file, std::string_view bytes, DWORD access,
                           Existing existing, LinkPolicy links) {
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (links == LinkPolicy::refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  std::error_code result;
  if (links == LinkPolicy::refuse && is_link(handle)) {
    result = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  } else if (existing == Existing::cut && !SetEndOfFile(handle)) {
    result = last_error();
  }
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

std::error_code append_to_file(const std::filesystem::path& file, std::string_view bytes,
                               LinkPolicy links) {
  return write_file(file, bytes, FILE_APPEND_DATA, Existing::keep, links);
}

std::error_code replace_file(const std::filesystem::path& file, std::string_view bytes,
                             LinkPolicy links) {
  return write_file(file, bytes, GENERIC_WRITE, Existing::cut, links);
}

}  // namespace marquill
