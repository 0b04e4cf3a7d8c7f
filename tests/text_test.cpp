/*
 * Runs one table of texts through decimal_number under the global locale as it stands and again
 * under one with a comma as decimal point, expecting the same results both times.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <locale>
#include <optional>
#include <string_view>

namespace marquill {
namespace {

struct NumberCase {
  std::string_view text;
  // Empty when the text must be refused as a whole, as for 1e999, which is beyond the range of a
  // double.
  std::optional<double> expected;
};

const NumberCase kNumberCases[] = {
    {"0", 0.0},
    {"25.3", 25.3},
    {"04.52", 4.52},
    {"-1.5", -1.5},
    {".5", 0.5},
    {"7.", 7.0},
    {"1.23e+03", 1230.0},
    {"5E-1", 0.5},
    {"1683210000000000", 1683210000000000.0},
    {"", std::nullopt},
    {"N/A", std::nullopt},
    {"inf", std::nullopt},
    {"nan", std::nullopt},
    {"+1", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"1x", std::nullopt},
    {"1.5e", std::nullopt},
    {"1,5", std::nullopt},
    {"1.2.3", std::nullopt},
    {"-", std::nullopt},
    {"1e999", std::nullopt},
};

void expect_numbers() {
  for (const NumberCase& c : kNumberCases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> value = decimal_number(c.text);
    // A mismatch returns from this helper only: later cases go unchecked, but the calling test
    // still goes on to restore the locale.
    ASSERT_EQ(value.has_value(), c.expected.has_value());
    if (value) {
      EXPECT_DOUBLE_EQ(*value, *c.expected);
    }
  }
}

TEST(DecimalNumber, ReadsTheCNotationWhole) {
  expect_numbers();
}

// A user whose locale writes "1,5" still has FFmpeg write "1.5".
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // Groups of three digits, so 1230 would be written 1.230.
  std::string do_grouping() const override { return "\3"; }
};

TEST(DecimalNumber, TheGlobalLocaleDoesNotChangeIt) {
  // The new locale owns the facet and deletes it with its last copy.
  const std::locale before =
      std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  expect_numbers();
  std::locale::global(before);
}

}  // namespace
}  // namespace marquill
