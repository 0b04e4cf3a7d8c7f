#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marquill {

// The text with A to Z made lower case and every other byte, UTF-8 included, left as it is.
std::string ascii_lower(std::string_view text);

// The pieces in order, with the separator between each two.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace marquill
