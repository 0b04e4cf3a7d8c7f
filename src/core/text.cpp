#include "core/text.h"

#include <cstdio>
#include <ios>
#include <locale>
#include <sstream>

namespace marquill {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string text;
  for (const std::string& piece : pieces) {
    if (&piece != &pieces.front()) text += separator;
    text += piece;
  }
  return text;
}

std::string concatenated(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text += piece;
  return text;
}

// The program sets only LC_CTYPE, so the point is a point whatever the user's locale.
std::string one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::optional<double> decimal_number(std::string_view text) {
  // Not every C++ library parses a double with from_chars, and strtod follows the C locale; a
  // stream set to the classic locale parses the same way everywhere. A sign or space in front
  // is refused, as are words such as "inf" or "N/A".
  if (text.empty() || !(text.front() == '-' || text.front() == '.' ||
                        (text.front() >= '0' && text.front() <= '9'))) {
    return std::nullopt;
  }
  std::istringstream stream{std::string(text)};
  stream.imbue(std::locale::classic());
  double value = 0;
  stream >> value;
  if (stream.fail() || stream.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return value;
}

}  // namespace marquill
