#include "core/iso8601.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace marquill {

namespace {

// The moment broken down by the calendar, so that no time zone of the machine's comes into it.
std::string written(std::int64_t seconds, const char* between, const char* after) {
  using namespace std::chrono;
  const sys_seconds moment{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss clock{moment - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u%s%02d:%02d:%02d%s",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), between, static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), after);
  return text;
}

}  // namespace

std::string iso8601_utc(std::int64_t seconds) {
  return written(seconds, "T", "Z");
}

std::string iso8601_at_offset(std::int64_t seconds, int offset_hours) {
  char offset[16];
  std::snprintf(offset, sizeof offset, "%c%02d:00", offset_hours < 0 ? '-' : '+',
                std::abs(offset_hours));
  return written(seconds + std::int64_t{offset_hours} * 3600, "T", offset);
}

std::string date_and_time(std::int64_t seconds, int offset_hours) {
  return written(seconds + std::int64_t{offset_hours} * 3600, " ", "");
}

}  // namespace marquill
