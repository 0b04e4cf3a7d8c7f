#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/expected.h"
#include "platform/host_conventions.h"

namespace marquill {

enum class Layout { packaged, source_tree };

// What start-up learns about the program and its surroundings. Tests set these to check the
// rules of every system and layout on any machine.
struct StartupFacts {
  HostConventions host;
  Layout layout = Layout::packaged;
  std::filesystem::path executable_dir;
  std::optional<std::filesystem::path> resource_dir;  // a packaged Windows program's own files
  std::filesystem::path source_root;                  // only in the source-tree layout
  std::filesystem::path home;
  std::optional<std::filesystem::path> xdg_state_home;
  std::optional<std::filesystem::path> xdg_runtime_dir;
  // Why the shared fallback log in /tmp cannot be used (a link, another user's file); nothing
  // when it can.
  Error shared_fallback_problem;
  bool ffmpeg_beside_executable = false;
  // Whether the source tree's tools folder holds an FFmpeg (linux/ffmpeg, a link the set-up
  // scripts make); only in the source-tree layout.
  bool ffmpeg_in_tools_folder = false;
  std::filesystem::path ffmpeg_on_path;  // empty when PATH has none
  // Where the log lies beside the program (Windows): the user's temporary folder and local
  // application data (%TEMP%, %LOCALAPPDATA%), and whether a log can be written beside the
  // executable, which an install under Program Files forbids.
  std::filesystem::path temp_dir;
  std::optional<std::filesystem::path> local_app_data;
  bool executable_dir_writable = true;
};

// The values fixed for the whole run. The upper-case names are the ones the log and the
// dialogs speak of.
struct StartupValues {
  std::filesystem::path FFMPEG_PATH;
  std::filesystem::path LOG_FILE;
  std::optional<std::filesystem::path> LOG_DIR;  // created at start-up where there is one
  std::filesystem::path FALLBACK_LOG;            // where entries go when LOG_FILE refuses them
  // The user's own folder for what would otherwise go into /tmp: $XDG_RUNTIME_DIR, else the log
  // folder or the state folder.
  std::filesystem::path PRIVATE_DIR;
  // The one WARNING for the log when the fallback log had to leave /tmp; empty otherwise.
  std::string fallback_warning;
  std::filesystem::path code_dir;
  std::filesystem::path install_root;
  Layout layout = Layout::packaged;
};

StartupValues startup_values(const StartupFacts& facts);

// The facts of this running program on a system with these conventions: its executable and
// whether it runs from the build tree of its own sources.
StartupFacts host_startup_facts(const HostConventions& host);

// Fixes the run's values and creates the log folder where there is one. A folder that cannot be
// created is left to the log, which then writes to its fallback file.
StartupValues startup(const StartupFacts& facts);

}  // namespace marquill
