#pragma once

#include <charconv>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marquill {

// The text with A to Z made lower case and every other byte, UTF-8 included, left as it is.
std::string ascii_lower(std::string_view text);

// The pieces in order, with the separator between each two.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// The pieces one after another. Built by appending: g++ 12 takes `"x" + text` built from a short
// first piece for overlapping copies and warns (-Wrestrict), wrongly.
std::string concatenated(std::initializer_list<std::string_view> pieces);

// The number with one digit after the point, as durations are shown ("12.5").
std::string one_decimal(double value);

// The number the whole text writes in the C notation FFmpeg and the command line use: an
// optional minus, digits with an optional '.' and an optional exponent ("-1.5e3"). Nothing for
// any other text, or one beyond a double's range. The user's locale plays no part.
std::optional<double> decimal_number(std::string_view text);

// The whole text as a decimal integer of that type; nothing when any of it is not, or when the
// number does not fit.
template <typename Integer>
std::optional<Integer> whole_number(std::string_view text) {
  Integer value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The decimal integer the text begins with, whatever follows it ("10le", "1920x1080"); nothing
// when it begins with none, or when the number does not fit.
template <typename Integer>
std::optional<Integer> leading_number(std::string_view text) {
  Integer value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace marquill
