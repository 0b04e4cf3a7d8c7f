#pragma once

#include <cstdint>
#include <string>

namespace marquill {

// A moment given as seconds since 1970 in UTC, written in ISO 8601: "2023-11-14T22:13:20Z".
std::string iso8601_utc(std::int64_t seconds);

// The same in the basic form, fit for a file name: "20231114T221320Z".
std::string iso8601_basic_utc(std::int64_t seconds);

// The same moment on a clock that many whole hours off UTC: "2023-11-14T17:13:20-05:00".
std::string iso8601_at_offset(std::int64_t seconds, int offset_hours);

// The moment on that clock as people read it: "2023-11-14 17:13:20".
std::string date_and_time(std::int64_t seconds, int offset_hours);

// The date and the time of day of a moment as a camera's caption shows them: "11-14-2023" and
// "17:13:20".
std::string month_day_year(std::int64_t seconds);
std::string time_of_day(std::int64_t seconds);

}  // namespace marquill
