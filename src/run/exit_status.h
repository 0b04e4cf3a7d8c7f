#pragma once

namespace marquill {

// What the process tells its caller, so that scripts can tell a failed run from a good one.
inline constexpr int kExitSuccess = 0;  // every video captioned or skipped, or none to do
inline constexpr int kExitFailed = 1;   // at least one video failed
inline constexpr int kExitUsage = 2;    // a usage error, or FFmpeg cannot be run
// A run ended by a signal exits with 128 + the signal's number, as shells report it.
inline constexpr int kExitSignalBase = 128;

}  // namespace marquill
