#pragma once

#include <filesystem>
#include <string_view>

#include "platform/os.h"

namespace marquill {

// The AppleScript runner, which drives Terminal and shows dialogs on macOS; empty elsewhere or
// when it cannot be found.
std::filesystem::path applescript_runner(Os os);

// A program of a Linux desktop session (a terminal emulator, a dialog tool), found on PATH only
// when there is a display to show it on; empty otherwise.
std::filesystem::path desktop_program(Os os, std::string_view name);

}  // namespace marquill
