#pragma once

#include <string>

#include "platform/output_file.h"

namespace marquill {

// Chance alone never takes a hundred temporary names in a row: someone is filling the folder on
// purpose, and it is no place to write into.
inline constexpr int kTemporaryNameAttempts = 100;

std::string random_suffix();

}  // namespace marquill
