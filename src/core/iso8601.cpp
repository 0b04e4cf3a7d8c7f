/*
 * Formats seconds since 1970 as text through calendar_parts, which knows only UTC. The forms for
 * another clock therefore move the count of seconds by the offset first and then format it as if
 * it were UTC. The extended forms share one helper that differs only in its separator and ending.
 */
#include "core/iso8601.h"

#include <cstdio>
#include <cstdlib>

#include "core/calendar.h"

namespace marquill {

namespace {

std::string written(std::int64_t seconds, const char* between, const char* after) {
  const CalendarParts parts = calendar_parts(seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u%s%02d:%02d:%02d%s", parts.year, parts.month,
                parts.day, between, parts.hours, parts.minutes, parts.seconds, after);
  return text;
}

}  // namespace

std::string iso8601_utc(std::int64_t seconds) {
  return written(seconds, "T", "Z");
}

std::string iso8601_basic_utc(std::int64_t seconds) {
  const CalendarParts parts = calendar_parts(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", parts.year, parts.month, parts.day,
                parts.hours, parts.minutes, parts.seconds);
  return text;
}

std::string iso8601_at_offset(std::int64_t seconds, int offset_hours) {
  char offset[16];
  // The sign is written apart from the digits, so -5 gives "-05:00" and 0 gives "+00:00".
  std::snprintf(offset, sizeof offset, "%c%02d:00", offset_hours < 0 ? '-' : '+',
                std::abs(offset_hours));
  // For 1700000000 and -5, 18000 is taken off and 22:13:20 becomes 17:13:20. Widening before the
  // multiplication keeps the product out of int.
  return written(seconds + std::int64_t{offset_hours} * 3600, "T", offset);
}

std::string date_and_time(std::int64_t seconds, int offset_hours) {
  return written(seconds + std::int64_t{offset_hours} * 3600, " ", "");
}

std::string month_day_year(std::int64_t seconds) {
  const CalendarParts parts = calendar_parts(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", parts.month, parts.day, parts.year);
  return text;
}

std::string time_of_day(std::int64_t seconds) {
  const CalendarParts parts = calendar_parts(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.hours, parts.minutes, parts.seconds);
  return text;
}

}  // namespace marquill
