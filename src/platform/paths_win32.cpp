#include "platform/paths.h"
#include "platform/text_win32.h"

namespace marquill {

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::filesystem::path(buffer.substr(0, length));
    buffer.resize(buffer.size() * 2);
  }
}

// Read from the process's own environment block. For a program that starts at main() the C
// runtime builds its wide copy of the environment from the ANSI one, which has already lost every
// character outside the ANSI code page, and that copy misses later changes.
std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (length < value.size()) return narrow(std::wstring_view(value.data(), length));
    value.resize(length);
  }
}

// The folders of PATH are named to SearchPathW: left to itself it would look in the program's
// own folder and in the working folder first.
std::filesystem::path find_program(std::string_view name) {
  const std::optional<std::string> folders = environment_variable("PATH");
  if (!folders) return {};
  const std::wstring wide_folders = widen(*folders);
  const std::wstring wide_name = widen(name);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = SearchPathW(wide_folders.c_str(), wide_name.c_str(), L".exe",
                               static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return {};
    if (length < found.size()) return std::filesystem::path(found.substr(0, length));
    found.resize(length);
  }
}

std::filesystem::path home_directory() {
  return path_from_utf8(environment_variable("USERPROFILE").value_or(""));
}

}  // namespace marquill
