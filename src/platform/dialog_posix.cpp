/*
 * Shows an error by running osascript or zenity: host_dialog_setup finds the program for the
 * desktop, and show_error_dialog runs it, or does nothing when its path is empty.
 */
#include "platform/applescript.h"
#include "platform/desktop.h"
#include "platform/dialog.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace marquill {

namespace {

// Line breaks become the two characters \n, which AppleScript turns back into line breaks.
std::string display_dialog_script(std::string_view title, std::string_view message) {
  std::string text;
  for (char c : applescript_string(message)) {
    // Replaced after applescript_string has run, so that the backslash added here does not pass
    // through it as part of the message.
    if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return "display dialog \"" + text + "\" buttons {\"OK\"} with title \"" +
         applescript_string(title) + "\" with icon stop";
}

}  // namespace

DialogSetup host_dialog_setup(Desktop desktop) {
  // At most one of the two paths is filled, since each lookup answers for one desktop only.
  return {.desktop = desktop,
          .osascript = applescript_runner(desktop),
          .zenity = desktop_program(desktop, "zenity")};
}

void show_error_dialog(const DialogSetup& setup, std::string_view title, std::string_view message) {
  if (setup.desktop == Desktop::applescript && !setup.osascript.empty()) {
    run_to_end({path_to_utf8(setup.osascript), "-e", display_dialog_script(title, message)}, {}, {},
               {});
  } else if (setup.desktop == Desktop::freedesktop && !setup.zenity.empty()) {
    // Without --no-markup zenity would read & and < in the message as markup.
    run_to_end({path_to_utf8(setup.zenity), "--error", "--no-markup", "--title", std::string(title),
                "--text", std::string(message)},
               {}, {}, {});
  }
}

}  // namespace marquill
