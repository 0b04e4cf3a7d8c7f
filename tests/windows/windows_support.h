#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace marquill::testing {

// The program built from this tree.
std::filesystem::path marquill_executable();

// Whether the suite runs under Wine rather than on Windows itself.
bool under_wine();

// Makes the folder the working folder for as long as it lives; children started meanwhile
// inherit it.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// Shown the program's progress window, some twenty times a second while it is open.
using WindowWatcher = std::function<void(HWND window)>;

// The file's text once another process has written some, waiting up to 30 s; empty after that.
std::string wait_for_text(const std::filesystem::path& file);

// What run_closing_window does with the window once the run is complete.
enum class WhenComplete { close, leave };

// Runs the program built from this tree (or a copy of it), which shows its progress window, and
// closes the window once the run has reached its completion state, as its user would (unless
// told to leave it). Only the windows of that program file are touched; the watcher sees them
// before that.
ProgramRun run_closing_window(const std::vector<std::string>& argv, const WindowWatcher& watch = {},
                              WhenComplete when_complete = WhenComplete::close);

// The id of the process that shows the window.
DWORD process_of(HWND window);

// Presses Ctrl-C in the console of the process, through the helper beside the suite; returns
// the helper's exit status, 0 once the event is sent.
int press_ctrl_c(DWORD process_id);

// Saves what the screen shows of the window's client area as a 24-bit BMP file. Whatever lies on
// top of the window is in the picture too.
bool save_window_picture(HWND window, const std::filesystem::path& file);

}  // namespace marquill::testing
