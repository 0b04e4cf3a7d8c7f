/*
 * Turns a camera record's date and time text into seconds since 1970, first as the local clock
 * shows them, then shifted to UTC by the record's offset. Text that departs from the fixed layout
 * or names no real moment gives nothing in both.
 */
#include "metadata/record_time.h"

#include <array>
#include <charconv>
#include <chrono>
#include <string_view>

namespace marquill {

namespace {

std::optional<int> number(std::string_view digits) {
  // from_chars alone would accept a minus sign or stop quietly at a stray character.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// "AA?BB?C..." with ? the separator: two numbers of two digits, then one of last_width digits.
std::optional<std::array<int, 3>> three_numbers(std::string_view text, char separator,
                                                std::size_t last_width) {
  // The exact length makes the indexing and substr calls below valid: "03-15-2024" has 6 + 4
  // characters.
  if (text.size() != 6 + last_width || text[2] != separator || text[5] != separator) {
    return std::nullopt;
  }
  const auto first = number(text.substr(0, 2));
  const auto second = number(text.substr(3, 2));
  const auto third = number(text.substr(6));
  if (!first || !second || !third) return std::nullopt;
  return std::array{*first, *second, *third};
}

}  // namespace

std::optional<std::int64_t> local_start_seconds(const SeiInfo& record) {
  using namespace std::chrono;
  const auto date = three_numbers(record.date, '-', 4);
  const auto time = three_numbers(record.time, ':', 2);
  if (!date || !time) return std::nullopt;
  // The date is written month first.
  const auto [month_number, day_number, year_number] = *date;
  const year_month_day day{year{year_number}, month{static_cast<unsigned>(month_number)},
                           std::chrono::day{static_cast<unsigned>(day_number)}};
  const auto [hours, minutes, seconds] = *time;
  // Refuses dates such as February 30 before they are converted.
  if (!day.ok() || hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  // Counts as if the local clock were UTC: 01-02-1970 01:00:05 gives 86400 + 3600 + 5 = 90005.
  return sys_seconds{sys_days{day}}.time_since_epoch().count() + hours * 3600 + minutes * 60 +
         seconds;
}

std::optional<std::int64_t> utc_start_seconds(const SeiInfo& record) {
  const std::optional<std::int64_t> local = local_start_seconds(record);
  if (!local) return std::nullopt;
  // The offset is in hours ahead of UTC, so 12:00 at -7 becomes 19:00.
  return *local - std::int64_t{record.gmt_offset} * 3600;
}

}  // namespace marquill
