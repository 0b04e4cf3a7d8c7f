#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/output_file.h"

namespace marquill {

// Chance alone never takes a hundred temporary names in a row: someone is filling the folder on
// purpose, and it is no place to write into.
inline constexpr int kTemporaryNameAttempts = 100;

std::string random_suffix();

// One try for a lock without waiting: had (no error), held by another holder (nothing), or an
// error.
using LockTry = std::function<std::optional<Error>()>;

// Tries the lock in short steps until it is had or fails, the time limit passes
// (FileError::locked) or a stop is asked for (FileError::wait_stopped): a lock that someone else
// holds for as long as they like can neither hang the run nor keep it from stopping.
Error lock_in_steps(const LockTry& try_once, std::chrono::milliseconds limit);

}  // namespace marquill
