#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os.h"

namespace marquill {

// How the program reaches the user's desktop for error dialogs and for watching its progress:
// its own window and message boxes on Windows, the AppleScript runner (Terminal and dialogs) on
// macOS, a terminal emulator and zenity in a freedesktop session. none shows nothing.
enum class Desktop { none, windows, applescript, freedesktop };

// Where the log folder is. beside_program: none, the log lies beside the program, unless an
// installed program may not write there and the user's local application data takes it.
// user_logs: ~/Library/Logs. state_folder: the freedesktop state folder for an installed program,
// none when it runs from its sources.
enum class LogPlace { beside_program, user_logs, state_folder };

// The rules of one system, chosen once at start-up and handed to every layer that needs one, so
// that no layer asks which system it runs on.
struct HostConventions {
  char separator = '/';            // between folder and file in the paths the log shows
  bool names_ignore_case = false;  // whether the file system takes Clip.mp4 and clip.mp4 as one
  LogPlace log_place = LogPlace::state_folder;
  // The user's own temporary folder takes the fallback log, rather than the one shared /tmp.
  bool fallback_log_in_temp_folder = false;
  std::string ffmpeg_file = "ffmpeg";
  std::string tools_folder = "linux";  // beside src/, where a source tree keeps its FFmpeg
  // An installed program uses the FFmpeg the system installed, unless one lies beside it.
  bool ffmpeg_from_system = false;
  std::string ffmpeg_install_hint{};           // how to install FFmpeg, as the end of a sentence
  std::vector<std::filesystem::path> fonts{};  // the caption's, in order of preference
  std::vector<std::filesystem::path> fallback_fonts{};  // for scripts the first choice lacks
  Desktop desktop = Desktop::none;
  bool pause_when_done = false;  // the console stays until the user presses Enter
};

HostConventions host_conventions(Os os);

}  // namespace marquill
