/*
 * Measures text in terminal columns, shortens it to fit, and redraws status lines in place. Text
 * is split into glyphs first, so cutting never splits a UTF-8 character. StatusLine remembers how
 * many lines it drew and erases that many before it writes again; one mutex guards the count and
 * the terminal calls together.
 */
#include "core/status_line.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

#include "platform/console.h"

namespace marquill {

namespace {

// A character and the columns it takes; a byte that is not valid UTF-8 takes one, as the
// terminal's replacement character would.
struct Glyph {
  std::string_view bytes;
  std::size_t columns;
};

std::vector<Glyph> glyphs_of(std::string_view text) {
  std::vector<Glyph> glyphs;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &code_point);
    // Stepping over a single bad byte keeps the loop moving and lets decoding resume at the next
    // one.
    if (length <= 0) {
      glyphs.push_back({text.substr(at, 1), 1});
      ++at;
      continue;
    }
    // Negative widths are clamped to 0 so that the cast to an unsigned type cannot wrap.
    const int width = utf8proc_charwidth(code_point);
    glyphs.push_back({text.substr(at, static_cast<std::size_t>(length)),
                      static_cast<std::size_t>(width > 0 ? width : 0)});
    at += static_cast<std::size_t>(length);
  }
  return glyphs;
}

}  // namespace

StatusTerminal console_status_terminal() {
  return {.smart = console_is_smart_terminal(),
          .columns = console_columns,
          .write_text = console_write,
          .write_status = console_write_status,
          .erase = console_erase_lines};
}

std::size_t columns_of(std::string_view text) {
  std::size_t columns = 0;
  for (const Glyph& glyph : glyphs_of(text)) columns += glyph.columns;
  return columns;
}

std::string elided(std::string_view line, std::size_t columns) {
  const std::vector<Glyph> glyphs = glyphs_of(line);
  std::size_t total = 0;
  for (const Glyph& glyph : glyphs) total += glyph.columns;
  if (total <= columns) return std::string(line);
  constexpr std::string_view kEllipsis = "...";
  // Too narrow even for the dots: 2 columns give "..".
  if (columns < kEllipsis.size()) return std::string(kEllipsis.substr(0, columns));
  // The head gets the odd column: of 20 columns, 3 go to the dots, 8 to the tail and 9 to the
  // head.
  const std::size_t tail_budget = (columns - kEllipsis.size()) / 2;
  const std::size_t head_budget = columns - kEllipsis.size() - tail_budget;
  std::string head;
  std::size_t used = 0;
  for (const Glyph& glyph : glyphs) {
    // A wide character that would overrun the budget ends the head, which may leave one column
    // unused.
    if (used + glyph.columns > head_budget) break;
    used += glyph.columns;
    head += glyph.bytes;
  }
  // From the end back; marks that take no column go with the character before them, so a tail
  // never begins with one.
  std::size_t first = glyphs.size();
  used = 0;
  while (first > 0 && used + glyphs[first - 1].columns <= tail_budget) {
    used += glyphs[first - 1].columns;
    --first;
  }
  while (first < glyphs.size() && glyphs[first].columns == 0) ++first;
  std::string tail;
  for (std::size_t i = first; i < glyphs.size(); ++i) tail += glyphs[i].bytes;
  return head + std::string(kEllipsis) + tail;
}

void StatusLine::show(std::string_view lines) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!terminal_.smart) return;
  erase_shown();
  const std::size_t columns = terminal_.columns();
  // At 80 columns lines get 79; a reported width of 0 or 1 still gives 1, so the subtraction
  // cannot wrap.
  const std::size_t width = columns > 1 ? columns - 1 : 1;
  std::string drawn;
  std::size_t count = 0;
  for (std::size_t start = 0; start < lines.size();) {
    // Without a further newline find gives npos, which min turns into the end of the text. A final
    // newline adds no empty line.
    const std::size_t end = std::min(lines.find('\n', start), lines.size());
    // Newlines go between lines and none after the last, so the cursor stays at the end of the
    // last line, where erase expects it.
    drawn += count == 0 ? "\r" : "\n";
    drawn += elided(lines.substr(start, end - start), width);
    ++count;
    start = end + 1;
  }
  if (count > 0) terminal_.write_status(drawn);
  lines_on_show_ = count;
}

void StatusLine::print(std::string_view text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  erase_shown();
  terminal_.write_text(text);
}

std::size_t StatusLine::lines_on_show() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return lines_on_show_;
}

// Callers must already hold mutex_, which is not recursive. With no lines on show it does nothing,
// so print to a pipe writes only its text.
void StatusLine::erase_shown() {
  if (lines_on_show_ == 0) return;
  terminal_.erase(lines_on_show_);
  lines_on_show_ = 0;
}

}  // namespace marquill
