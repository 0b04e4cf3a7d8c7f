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

DialogSetup host_dialog_setup() {
  DialogSetup setup;
  setup.osascript = applescript_runner(setup.os);
  setup.zenity = desktop_program(setup.os, "zenity");
  return setup;
}

void show_error_dialog(const DialogSetup& setup, std::string_view title, std::string_view message) {
  if (setup.os == Os::macos && !setup.osascript.empty()) {
    run_to_end({path_to_utf8(setup.osascript), "-e", display_dialog_script(title, message)}, {}, {},
               {});
  } else if (setup.os == Os::gnu_linux && !setup.zenity.empty()) {
    run_to_end({path_to_utf8(setup.zenity), "--error", "--no-markup", "--title", std::string(title),
                "--text", std::string(message)},
               {}, {}, {});
  }
}

}  // namespace marquill
