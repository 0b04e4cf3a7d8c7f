/*
 * Looks up helper programs only for the desktop that can use them.
 */
#include "platform/desktop.h"

#include "platform/paths.h"

namespace marquill {

std::filesystem::path applescript_runner(Desktop desktop) {
  return desktop == Desktop::applescript ? find_program("osascript") : std::filesystem::path();
}

std::filesystem::path desktop_program(Desktop desktop, std::string_view name) {
  if (desktop != Desktop::freedesktop) return {};
  // X11 sessions are known by the first variable, Wayland ones by the second; either will do.
  const bool display = environment_variable("DISPLAY") || environment_variable("WAYLAND_DISPLAY");
  return display ? find_program(name) : std::filesystem::path();
}

}  // namespace marquill
