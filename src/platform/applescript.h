#pragma once

#include <string>
#include <string_view>

namespace marquill {

// The text as the inside of an AppleScript string literal: backslashes and double quotes
// escaped, so that the text cannot end the string early.
std::string applescript_string(std::string_view text);

}  // namespace marquill
