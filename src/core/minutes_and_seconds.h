#pragma once

#include <string>

namespace marquill {

// A duration as "{M}m {S}s": whole minutes, then the whole seconds left, both cut toward zero.
inline std::string minutes_and_seconds(double seconds) {
  const long long whole = static_cast<long long>(seconds);
  return std::to_string(whole / 60) + "m " + std::to_string(whole % 60) + "s";
}

}  // namespace marquill
