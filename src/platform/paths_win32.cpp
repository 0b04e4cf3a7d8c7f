#include <cstdlib>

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

std::optional<std::string> environment_variable(const char* name) {
  const wchar_t* value = _wgetenv(widen(name).c_str());
  if (value == nullptr) return std::nullopt;
  return narrow(value);
}

std::filesystem::path find_program(std::string_view name) {
  std::wstring wide = widen(name);
  std::wstring found(MAX_PATH, L'\0');
  DWORD length = SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(found.size()),
                             found.data(), nullptr);
  if (length == 0 || length >= found.size()) return {};
  return std::filesystem::path(found.substr(0, length));
}

std::filesystem::path home_directory() {
  return path_from_utf8(environment_variable("USERPROFILE").value_or(""));
}

}  // namespace marquill
