#pragma once

#include <string>

namespace marquill {

// Seconds on a clock that only goes forward, from an arbitrary start: for durations.
double steady_seconds();

// The current local time as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

// The current time in UTC as "%Y-%m-%d %H:%M:%S UTC", which reads the same on every machine.
std::string utc_timestamp();

}  // namespace marquill
