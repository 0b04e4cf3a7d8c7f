#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace marquill {

// The terminal status lines are drawn on: whether it can redraw lines in place, how many columns
// it has, how text reaches it, and how the last lines written are erased (the cursor stands at
// the end of the last of them; it is left at the start of the first). Tests give their own.
struct StatusTerminal {
  bool smart = false;
  std::function<std::size_t()> columns;
  std::function<void(std::string_view)> write_text;
  std::function<void(std::string_view)> write_status;
  std::function<void(std::size_t lines)> erase;
};

// The program's standard output as such a terminal.
StatusTerminal console_status_terminal();

// How many terminal columns the UTF-8 text takes: a wide character (CJK) two, a combining mark
// none, as utf8proc measures them.
std::size_t columns_of(std::string_view text);

// The line as it fits in that many columns: whole when it fits, else its start and its end with
// "..." between them, so that a long name keeps the percentage after it.
std::string elided(std::string_view line, std::size_t columns);

// Status lines at the bottom of a smart terminal, redrawn in place, beneath the text that goes
// through print: the lines are erased before the text and drawn again by the next show. On a
// pipe, a file or a dumb terminal no status line is drawn, where they would only pile up. Each
// line is elided to one column less than the terminal's width, so that none wraps and the count
// of lines to erase stays true. Callable from any thread.
class StatusLine {
 public:
  explicit StatusLine(StatusTerminal terminal) : terminal_(std::move(terminal)) {}

  // Replaces the lines on show with these, one per line of the text; no text erases them.
  void show(std::string_view lines);
  // Writes the text above the status lines, which are erased first.
  void print(std::string_view text);

  std::size_t lines_on_show() const;

 private:
  void erase_shown();

  StatusTerminal terminal_;
  mutable std::mutex mutex_;
  std::size_t lines_on_show_ = 0;
};

}  // namespace marquill
