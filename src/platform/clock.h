#pragma once

#include <string>

namespace marquill {

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

}  // namespace marquill
