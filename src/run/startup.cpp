#include "run/startup.h"

#include "core/log.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

constexpr const char* kVendorFolder = "CorvantaMarquill";
constexpr const char* kLogName = "overlay_log.txt";
constexpr const char* kFallbackLogName = "overlay_debug.txt";

fs::path code_dir_of(const StartupFacts& facts) {
  if (facts.layout == Layout::source_tree) return facts.source_root / "src";
  return facts.resource_dir.value_or(facts.executable_dir);
}

fs::path ffmpeg_path(const StartupFacts& facts, const fs::path& install_root) {
  const HostConventions& host = facts.host;
  if (facts.layout == Layout::source_tree) {
    // A Linux tree that has not been given its FFmpeg link runs the system's, as the installed
    // program does, so that a plain build needs no write into the sources.
    if (host.ffmpeg_from_system && !facts.ffmpeg_in_tools_folder && !facts.ffmpeg_on_path.empty()) {
      return facts.ffmpeg_on_path;
    }
    return install_root / host.tools_folder / host.ffmpeg_file;
  }
  if (host.ffmpeg_from_system && !facts.ffmpeg_beside_executable && !facts.ffmpeg_on_path.empty()) {
    return facts.ffmpeg_on_path;
  }
  return facts.resource_dir.value_or(facts.executable_dir) / host.ffmpeg_file;
}

fs::path state_dir(const StartupFacts& facts) {
  return facts.xdg_state_home.value_or(facts.home / ".local" / "state") / kVendorFolder;
}

// An installed program's own folder is not writable on Linux, so its log goes where the
// freedesktop rules keep state; on Windows likewise when it was installed where the user cannot
// write.
std::optional<fs::path> log_dir(const StartupFacts& facts) {
  const bool packaged = facts.layout == Layout::packaged;
  switch (facts.host.log_place) {
    case LogPlace::user_logs:
      return facts.home / "Library" / "Logs" / kVendorFolder;
    case LogPlace::state_folder:
      if (packaged) return state_dir(facts);
      break;
    case LogPlace::beside_program:
      if (packaged && !facts.executable_dir_writable) {
        return facts.local_app_data.value_or(facts.home / "AppData" / "Local") / kVendorFolder;
      }
      break;
  }
  return std::nullopt;
}

fs::path private_dir(const StartupFacts& facts, const std::optional<fs::path>& log_dir) {
  if (facts.xdg_runtime_dir) return *facts.xdg_runtime_dir / kVendorFolder;
  return log_dir.value_or(state_dir(facts));
}

// "/tmp" is no folder of a Windows system: there the fallback goes to the user's own temporary
// folder. Elsewhere a fallback in /tmp that another user made first, or pointed elsewhere, would
// catch the entries: the user's own folder takes them instead.
fs::path fallback_log(const StartupFacts& facts, const fs::path& private_folder) {
  if (facts.host.fallback_log_in_temp_folder) return facts.temp_dir / kFallbackLogName;
  if (facts.shared_fallback_problem) return private_folder / kFallbackLogName;
  return fs::path(std::string(kFallbackLogPath));
}

fs::path log_file(const StartupFacts& facts, const std::optional<fs::path>& dir) {
  if (dir) return *dir / kLogName;
  if (facts.layout == Layout::packaged) return facts.executable_dir / kLogName;
  return kLogName;
}

bool runs_from_own_build_tree(const fs::path& executable) {
  std::error_code error;
  fs::path build_root = fs::canonical(path_from_utf8(MARQUILL_BUILD_ROOT), error);
  if (error) return false;
  fs::path relative = executable.lexically_relative(build_root);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

StartupValues startup_values(const StartupFacts& facts) {
  StartupValues values;
  values.code_dir = code_dir_of(facts);
  values.install_root = values.code_dir.parent_path();
  values.FFMPEG_PATH = ffmpeg_path(facts, values.install_root);
  values.LOG_DIR = log_dir(facts);
  values.LOG_FILE = log_file(facts, values.LOG_DIR);
  values.PRIVATE_DIR = private_dir(facts, values.LOG_DIR);
  values.FALLBACK_LOG = fallback_log(facts, values.PRIVATE_DIR);
  if (!facts.host.fallback_log_in_temp_folder && facts.shared_fallback_problem) {
    values.fallback_warning = "WARNING: " + std::string(kFallbackLogPath) + " cannot be used (" +
                              facts.shared_fallback_problem.message() + "); the fallback log is " +
                              path_to_utf8(values.FALLBACK_LOG) + " instead";
  }
  values.layout = facts.layout;
  return values;
}

StartupFacts host_startup_facts(const HostConventions& host) {
  StartupFacts facts;
  facts.host = host;
  std::error_code error;
  fs::path executable = fs::weakly_canonical(executable_path(), error);
  facts.executable_dir = executable.parent_path();
  if (runs_from_own_build_tree(executable)) {
    facts.layout = Layout::source_tree;
    // CMake writes the root with forward slashes; the paths built on it use the system's own.
    facts.source_root = path_from_utf8(MARQUILL_SOURCE_ROOT).make_preferred();
    facts.ffmpeg_in_tools_folder =
        fs::exists(facts.source_root / host.tools_folder / host.ffmpeg_file, error);
  }
  facts.ffmpeg_beside_executable = fs::exists(facts.executable_dir / "ffmpeg", error);
  facts.ffmpeg_on_path = find_program("ffmpeg");
  facts.home = home_directory();
  if (auto state = environment_variable("XDG_STATE_HOME"); state && !state->empty()) {
    facts.xdg_state_home = path_from_utf8(*state);
  }
  if (auto runtime = environment_variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    facts.xdg_runtime_dir = path_from_utf8(*runtime);
  }
  facts.shared_fallback_problem = shared_place_problem(std::string(kFallbackLogPath));
  if (host.fallback_log_in_temp_folder) facts.temp_dir = fs::temp_directory_path(error);
  if (host.log_place == LogPlace::beside_program) {
    if (auto local = environment_variable("LOCALAPPDATA"); local && !local->empty()) {
      facts.local_app_data = path_from_utf8(*local);
    }
    // Opening the log for appending is the test: it answers for the folder's permissions and
    // for a log file left read-only alike. The file it creates is the one the first entry fills.
    if (facts.layout == Layout::packaged) {
      facts.executable_dir_writable =
          !append_to_file(facts.executable_dir / kLogName, "", LinkPolicy::follow);
    }
  }
  return facts;
}

StartupValues startup(const StartupFacts& facts) {
  StartupValues values = startup_values(facts);
  std::error_code ignored;
  if (values.LOG_DIR) fs::create_directories(*values.LOG_DIR, ignored);
  if (!values.fallback_warning.empty()) fs::create_directories(values.PRIVATE_DIR, ignored);
  return values;
}

}  // namespace marquill
