#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marquill {

// Adopts the user's character set for the console; called once at start-up, since changing the
// process's locale later could race with anything that reads it.
void console_start();

// Whether the console can show every character of the UTF-8 text as it is.
bool console_can_represent(std::string_view utf8_text);

// Writes UTF-8 text to standard output in the form the console expects.
void console_write(std::string_view utf8_text);

// Whether standard output is a terminal whose last lines can be erased and written again: not a
// pipe, a file or a dumb terminal.
bool console_is_smart_terminal();

// How many columns the terminal on standard output has; 80 when it does not say.
std::size_t console_columns();

// Writes status text, whose lines the terminal is to show as they are: on Windows through the
// console's own wide-character call, so that every character shows whatever the code page.
void console_write_status(std::string_view utf8_text);

// Erases the last lines written, the cursor standing at the end of the last of them, and leaves
// the cursor at the start of the first.
void console_erase_lines(std::size_t lines);

// Writes UTF-8 text to standard error, for messages that are no log entry (usage errors).
void console_write_error(std::string_view utf8_text);

// Whether standard input is a terminal a user types into, rather than a pipe or a file whose
// lines are meant for whatever runs next.
bool console_input_is_terminal();

// One line of standard input without its line break; nothing at its end, on a read error, or
// once a stop is asked for.
std::optional<std::string> console_read_line();

}  // namespace marquill
