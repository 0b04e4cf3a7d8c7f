#include "core/log.h"

#include <string>
#include <utility>

#include "core/utf8_text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace marquill {

namespace {

// The console form of an entry when the console cannot show it: one question mark for each
// character outside ASCII, so that a multi-byte character does not become several marks.
std::string ascii_form(std::string_view utf8) {
  std::string ascii;
  ascii.reserve(utf8.size());
  for (char c : utf8) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      ascii += c;
    } else if ((byte & 0xC0) != 0x80) {
      ascii += '?';
    }
  }
  return ascii;
}

void write_entry_to_console(const LogTarget& target, const std::string& line) {
  if (target.console_can_represent(line)) {
    target.write_console(line);
  } else {
    target.write_console(ascii_form(line));
  }
}

void write_entry_to_files(const LogTarget& target, const std::string& line) {
  const Error error = append_to_file(target.log_file, line, LinkPolicy::follow);
  if (!error) return;
  std::string fallback = "[LOG ERROR] Could not write to " + path_to_utf8(target.log_file) + ": " +
                         error.message() + "\n" + line;
  // Nothing is left to report a failure of the fallback to: the entry has reached the console.
  static_cast<void>(append_to_file(target.fallback_file, fallback, LinkPolicy::refuse));
}

}  // namespace

void log(const LogTarget& target, std::string_view msg) {
  std::string line(1, '[');
  line += target.timestamp();
  line += "] ";
  line += shown_safely(msg, LineBreaks::keep);
  line += '\n';
  if (target.divert) return target.divert(std::move(line));
  write_entry_to_console(target, line);
  write_entry_to_files(target, line);
}

void write_entries(const LogTarget& target, const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) {
    write_entry_to_console(target, entry);
    block += entry;
  }
  if (!block.empty()) write_entry_to_files(target, block);
}

void user_pause(const LogTarget& target, std::string_view title, std::string_view msg) {
  std::string text(title);
  text += ": ";
  text += msg;
  log(target, text);
  if (!target.input_is_terminal()) return;
  target.write_console("\nPress Enter to close...");
  target.read_console_line();
}

}  // namespace marquill
