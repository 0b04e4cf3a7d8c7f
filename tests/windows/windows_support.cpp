#include "windows_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_win32.h"
#include "progress/progress_window.h"
#include "test_support.h"

namespace marquill::testing {

namespace fs = std::filesystem;

namespace {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

// Closes every progress window that waits in its completion state. Another test's program may
// be running beside this one; its completed window is closed just as its user would.
BOOL CALLBACK close_if_complete(HWND window, LPARAM) {
  const WindowView view = view_of(window);
  if (view.title == "Corvanta Marquill" && view.close_button_shown) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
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

ProgramRun run_closing_window(const std::vector<std::string>& argv) {
  std::string error;
  auto child = ChildProcess::start(argv, {ChildStream::pipe, ChildStream::discard}, error);
  if (!child) return {.output = error, .status = -1};
  std::atomic<bool> ended = false;
  std::thread closer([&ended] {
    while (!ended) {
      EnumWindows(close_if_complete, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  ProgramRun run;
  child->drain(
      [&](std::span<const std::uint8_t> bytes) { run.output.append(bytes.begin(), bytes.end()); },
      {}, std::nullopt);
  run.status = child->wait();
  ended = true;
  closer.join();
  return run;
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
