#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace marquill {

// A digest's bytes as lower-case hexadecimal.
std::string hex_of(std::span<const std::uint8_t> digest);

}  // namespace marquill
