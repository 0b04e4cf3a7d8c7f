#include "platform/applescript.h"
#include "platform/dialog.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace marquill {

namespace {

// The lines are joined by the two characters \n, which AppleScript turns into line breaks.
std::string display_dialog_script(std::string_view title, const std::vector<std::string>& lines) {
  std::string message;
  for (const std::string& line : lines) {
    if (&line != &lines.front()) message += "\\n";
    message += applescript_string(line);
  }
  return "display dialog \"" + message + "\" buttons {\"OK\"} with title \"" +
         applescript_string(title) + "\" with icon stop";
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (&line != &lines.front()) text += '\n';
    text += line;
  }
  return text;
}

void run_and_wait(const std::vector<std::string>& argv) {
  std::string ignored;
  if (auto child = ChildProcess::start(argv, {}, ignored)) child->wait();
}

}  // namespace

DialogSetup host_dialog_setup() {
  DialogSetup setup;
  if (setup.os == Os::macos) setup.osascript = find_program("osascript");
  const bool desktop = environment_variable("DISPLAY") || environment_variable("WAYLAND_DISPLAY");
  if (setup.os == Os::linux && desktop) setup.zenity = find_program("zenity");
  return setup;
}

void show_error_dialog(const DialogSetup& setup, std::string_view title,
                       const std::vector<std::string>& lines) {
  if (setup.os == Os::macos && !setup.osascript.empty()) {
    run_and_wait({path_to_utf8(setup.osascript), "-e", display_dialog_script(title, lines)});
  } else if (setup.os == Os::linux && !setup.zenity.empty()) {
    run_and_wait({path_to_utf8(setup.zenity), "--error", "--no-markup", "--title",
                  std::string(title), "--text", joined_lines(lines)});
  }
}

}  // namespace marquill
