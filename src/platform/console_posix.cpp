#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/interrupt.h"

namespace marquill {

namespace {

bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// How many status lines are on show, to be cleared before the next text; the cursor stands at
// the end of the last.
std::size_t status_lines = 0;

bool smart_terminal() {
  static const bool smart = [] {
    const char* term = std::getenv("TERM");
    return ::isatty(STDOUT_FILENO) && term != nullptr && std::strcmp(term, "dumb") != 0;
  }();
  return smart;
}

std::size_t terminal_columns() {
  winsize size{};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

// At most that many characters, a UTF-8 sequence counting as one.
std::string_view cut_to(std::string_view text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == columns) return text.substr(0, i);
  }
  return text;
}

void write_raw(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void clear_status() {
  if (status_lines == 0) return;
  write_raw("\r");
  if (status_lines > 1) write_raw("\x1b[" + std::to_string(status_lines - 1) + "A");
  write_raw(status_lines > 1 ? "\x1b[J" : "\x1b[K");
  status_lines = 0;
}

}  // namespace

void console_start() {
  std::setlocale(LC_CTYPE, "");
}

bool console_can_represent(std::string_view utf8_text) {
  return locale_is_utf8() || std::all_of(utf8_text.begin(), utf8_text.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x80;
         });
}

void console_write(std::string_view utf8_text) {
  clear_status();
  write_raw(utf8_text);
  std::fflush(stdout);
}

// Each line is cut to the width, so that none wraps and the count of lines to go back up over
// stays true.
void console_status(std::string_view utf8_text) {
  if (!smart_terminal()) return;
  clear_status();
  const std::size_t columns = terminal_columns() - 1;
  for (std::size_t start = 0; start < utf8_text.size();) {
    const std::size_t end = std::min(utf8_text.find('\n', start), utf8_text.size());
    write_raw(status_lines > 0 ? "\n" : "\r");
    write_raw(cut_to(utf8_text.substr(start, end - start), columns));
    write_raw("\x1b[K");
    ++status_lines;
    start = end + 1;
  }
  std::fflush(stdout);
}

void console_write_error(std::string_view utf8_text) {
  std::fwrite(utf8_text.data(), 1, utf8_text.size(), stderr);
}

bool console_input_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

std::optional<std::string> console_read_line() {
  pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {interruption_fd(), POLLIN, 0}};
  while (::poll(ready, 2, -1) < 0 && errno == EINTR) {
  }
  if (stop_reason()) return std::nullopt;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace marquill
