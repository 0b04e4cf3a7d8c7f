#pragma once

#include <chrono>
#include <cstdint>

namespace marquill {

// A count of seconds since 1970 as a date and a time of day, by calendar arithmetic rather than
// gmtime, so that every system agrees on any 64-bit second.
struct CalendarParts {
  int year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

inline CalendarParts calendar_parts(std::int64_t seconds_since_epoch) {
  using namespace std::chrono;
  const sys_seconds moment{seconds{seconds_since_epoch}};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss clock{moment - day};
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          static_cast<int>(clock.hours().count()),
          static_cast<int>(clock.minutes().count()),
          static_cast<int>(clock.seconds().count())};
}

}  // namespace marquill
