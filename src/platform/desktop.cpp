#include "platform/desktop.h"

#include "platform/paths.h"

namespace marquill {

std::filesystem::path applescript_runner(Os os) {
  return os == Os::macos ? find_program("osascript") : std::filesystem::path();
}

std::filesystem::path desktop_program(Os os, std::string_view name) {
  const bool display = environment_variable("DISPLAY") || environment_variable("WAYLAND_DISPLAY");
  return os == Os::gnu_linux && display ? find_program(name) : std::filesystem::path();
}

}  // namespace marquill
