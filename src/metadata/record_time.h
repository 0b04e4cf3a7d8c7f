#pragma once

#include <cstdint>
#include <optional>

#include "metadata/sei_parser.h"

namespace marquill {

// The recording's start on the camera's own clock, as seconds since 1970 read as if that clock
// were UTC: the start time moved by the camera's offset. Nothing when the record's date and time
// are not MM-DD-YYYY and HH:MM:SS of a real day.
std::optional<std::int64_t> local_start_seconds(const SeiInfo& record);

// The recording's start in UTC, seconds since 1970.
std::optional<std::int64_t> utc_start_seconds(const SeiInfo& record);

}  // namespace marquill
