/*
 * Checks that a camera's written date, time and hour offset become seconds since 1970, both as its
 * own clock reads and in UTC, and that malformed records give no value at all.
 */
#include "metadata/record_time.h"

#include <gtest/gtest.h>

namespace marquill {
namespace {

TEST(RecordTime, StartOnTheCamerasClockAndInUtc) {
  struct Case {
    SeiInfo record;
    std::optional<std::int64_t> local;
    std::optional<std::int64_t> utc;
  };
  // UTC is the local value minus the offset: 1699982000 + 5 * 3600 = 1700000000. Zero and negative
  // results are valid times, so only nullopt can mark a bad record, such as February 29 in a
  // common year, hour 24 or a one-digit month.
  const Case cases[] = {
      {{"Dock", "11-14-2023", "17:13:20", -5}, 1699982000, 1700000000},
      {{"Dock", "11-15-2023", "01:13:20", 3}, 1700010800, 1700000000},
      {{"Dock", "02-29-2024", "23:59:59", 0}, 1709251199, 1709251199},
      // A camera whose clock was never set, west of Greenwich: its day began before 1970.
      {{"Dock", "12-31-1969", "19:00:00", -5}, -18000, 0},
      {{"Dock", "01-01-1970", "00:00:00", 0}, 0, 0},
      {{"NO CAMERA NAME", "Unknown Date", "00:00:00", 0}, std::nullopt, std::nullopt},
      {{"Dock", "02-29-2023", "12:00:00", 0}, std::nullopt, std::nullopt},
      {{"Dock", "11-14-2023", "24:00:00", 0}, std::nullopt, std::nullopt},
      {{"Dock", "11-14-2023", "17:13", 0}, std::nullopt, std::nullopt},
      {{"Dock", "1-14-2023", "17:13:20", 0}, std::nullopt, std::nullopt},
      {{"Dock", "11/14/2023", "17:13:20", 0}, std::nullopt, std::nullopt},
      {{"Dock", "11-14-+023", "17:13:20", 0}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_start_seconds(c.record), c.local) << c.record.date << " " << c.record.time;
    EXPECT_EQ(utc_start_seconds(c.record), c.utc) << c.record.date << " " << c.record.time;
  }
}

}  // namespace
}  // namespace marquill
