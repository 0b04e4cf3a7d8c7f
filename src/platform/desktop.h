#pragma once

#include <filesystem>
#include <string_view>

#include "platform/host_conventions.h"

namespace marquill {

// The AppleScript runner, which drives Terminal and shows dialogs on macOS; empty on another
// desktop or when it cannot be found.
std::filesystem::path applescript_runner(Desktop desktop);

// A program of a freedesktop session (a terminal emulator, a dialog tool), found on PATH only
// when there is a display to show it on; empty otherwise.
std::filesystem::path desktop_program(Desktop desktop, std::string_view name);

}  // namespace marquill
