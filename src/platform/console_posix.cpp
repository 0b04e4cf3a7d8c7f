/*
 * Implements the console calls with POSIX terminal functions and the standard streams. Text goes
 * out as the UTF-8 bytes it came in, unconverted. console_start has to run before
 * console_can_represent, whose answer depends on the locale set there.
 */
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

void write_raw(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

void console_start() {
  std::setlocale(LC_CTYPE, "");
}

bool console_can_represent(std::string_view utf8_text) {
  // In another character set only ASCII passes, as every byte of a longer UTF-8 sequence is 0x80
  // or above.
  return locale_is_utf8() || std::all_of(utf8_text.begin(), utf8_text.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x80;
         });
}

void console_write(std::string_view utf8_text) {
  write_raw(utf8_text);
  // Text without a line break could otherwise stay in the buffer unseen.
  std::fflush(stdout);
}

bool console_is_smart_terminal() {
  const char* term = std::getenv("TERM");
  return ::isatty(STDOUT_FILENO) && term != nullptr && std::strcmp(term, "dumb") != 0;
}

std::size_t console_columns() {
  winsize size{};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void console_write_status(std::string_view utf8_text) {
  console_write(utf8_text);
}

// Back to the start of the line, up to the first, and everything from there to the end of the
// screen blanked.
void console_erase_lines(std::size_t lines) {
  if (lines == 0) return;
  std::string erase = "\r";
  // The cursor already stands on the last line, so 3 lines need 2 steps up. For one line the move
  // is left out, since terminals take a count of 0 as 1.
  if (lines > 1) erase += "\x1b[" + std::to_string(lines - 1) + "A";
  erase += "\x1b[J";
  console_write(erase);
}

void console_write_error(std::string_view utf8_text) {
  std::fwrite(utf8_text.data(), 1, utf8_text.size(), stderr);
}

bool console_input_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

std::optional<std::string> console_read_line() {
  pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {interruption_fd(), POLLIN, 0}};
  // A signal can break the wait off with EINTR; it then starts again.
  while (::poll(ready, 2, -1) < 0 && errno == EINTR) {
  }
  // Tested before reading, so a stop wins over a line that is already waiting.
  if (stop_reason()) return std::nullopt;
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace marquill
