#pragma once

#include <filesystem>
#include <string_view>

#include "platform/host_conventions.h"

namespace marquill {

// How error dialogs reach the user: the AppleScript runner on macOS, zenity in a freedesktop
// session, a message box on Windows. Empty paths mean no such program.
struct DialogSetup {
  Desktop desktop = Desktop::none;
  std::filesystem::path osascript;
  std::filesystem::path zenity;
};

DialogSetup host_dialog_setup(Desktop desktop);

// The title of every error dialog the program shows.
inline constexpr std::string_view kErrorDialogTitle = "Marquill Error";

// Shows a dialog with the title, the message (which may hold line breaks), an OK button and the
// stop icon, and returns when the user has dismissed it; returns at once where no dialog can be
// shown.
void show_error_dialog(const DialogSetup& setup, std::string_view title, std::string_view message);

}  // namespace marquill
