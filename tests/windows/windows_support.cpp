#include "windows_support.h"

#include <algorithm>

#include "platform/paths.h"
#include "platform/text_win32.h"
#include "test_support.h"

namespace marquill::testing {

namespace fs = std::filesystem;

namespace {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

}  // namespace

fs::path fake_ffmpeg() {
  return executable_path().parent_path() / "fake_ffmpeg.exe";
}

fs::path marquill_executable() {
  return path_from_utf8(MARQUILL_EXECUTABLE);
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ScopedEnvironment::ScopedEnvironment(
    std::initializer_list<std::pair<std::string, std::string>> settings) {
  for (const auto& [name, value] : settings) {
    saved_.emplace_back(name, environment_variable(name.c_str()));
    set_variable(name, value);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) set_variable(name, value);
}

ScopedWorkingFolder::ScopedWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
  fs::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

std::vector<std::string> nul_terminated_strings(const fs::path& file) {
  const std::string bytes = read_file(file);
  std::vector<std::string> strings;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    strings.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

}  // namespace marquill::testing
