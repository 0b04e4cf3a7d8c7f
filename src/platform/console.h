#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marquill {

// Adopts the user's character set for the console; called once at start-up, since changing the
// process's locale later could race with anything that reads it.
void console_start();

// Whether the console can show every character of the UTF-8 text as it is.
bool console_can_represent(std::string_view utf8_text);

// Writes UTF-8 text to standard output in the form the console expects. A status line on
// show is cleared first, so the text takes its place.
void console_write(std::string_view utf8_text);

// Shows one line that the next call rewrites in place, cut to the terminal's width, when
// standard output is a terminal that can do so; writes nothing to a pipe, a file or a dumb
// terminal, where such lines would only pile up.
void console_status(std::string_view utf8_text);

// Writes UTF-8 text to standard error, for messages that are no log entry (usage errors).
void console_write_error(std::string_view utf8_text);

// Whether standard input is a terminal a user types into, rather than a pipe or a file whose
// lines are meant for whatever runs next.
bool console_input_is_terminal();

// One line of standard input without its line break; nothing at its end, on a read error, or
// once a stop is asked for.
std::optional<std::string> console_read_line();

}  // namespace marquill
