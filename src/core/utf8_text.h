#pragma once

#include <string>
#include <string_view>

namespace marquill {

// The text with every byte sequence that is not valid UTF-8 left out.
std::string drop_invalid_utf8(std::string_view bytes);

}  // namespace marquill
