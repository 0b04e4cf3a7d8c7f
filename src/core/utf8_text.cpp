/*
 * Walks text as UTF-8 in one shared loop; one caller drops invalid bytes, the other puts a
 * question mark for each of them and for each control character, and paths go through the second
 * once converted to UTF-8.
 */
#include "core/utf8_text.h"

#include <utf8proc.h>

#include <functional>

#include "platform/paths.h"

namespace marquill {

namespace {

// Walks the text one character at a time; an invalid byte comes as a character of length 1 with
// no code point.
void for_each_character(std::string_view bytes,
                        const std::function<void(std::string_view, bool, utf8proc_int32_t)>& f) {
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(
        data + pos, static_cast<utf8proc_ssize_t>(bytes.size() - pos), &code_point);
    const bool valid = length > 0;
    // Stepping a single byte past a failure keeps the loop moving and loses no good character
    // after it: C3 28 gives an invalid C3, then a valid "(".
    const std::size_t taken = valid ? static_cast<std::size_t>(length) : 1;
    f(bytes.substr(pos, taken), valid, code_point);
    pos += taken;
  }
}

bool is_control(utf8proc_int32_t code_point) {
  // Code points are compared, not bytes, so U+009B is caught although it arrives as C2 9B.
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string valid;
  valid.reserve(bytes.size());
  for_each_character(bytes, [&](std::string_view character, bool ok, utf8proc_int32_t) {
    if (ok) valid += character;
  });
  return valid;
}

std::string shown_safely(std::string_view text, LineBreaks line_breaks) {
  std::string shown;
  shown.reserve(text.size());
  for_each_character(text, [&](std::string_view character, bool ok, utf8proc_int32_t code_point) {
    // Carriage return is not among these, so even with keep "\r\n" becomes "?\n".
    const bool kept_break =
        (code_point == '\n' || code_point == '\t') && line_breaks == LineBreaks::keep;
    if (ok && (!is_control(code_point) || kept_break)) {
      shown += character;
    } else {
      shown += '?';
    }
  });
  return shown;
}

std::string shown_path(const std::filesystem::path& path) {
  return shown_safely(path_to_utf8(path));
}

}  // namespace marquill
