#include "platform/expected.h"

#include <gtest/gtest.h>

namespace marquill {
namespace {

// An Expected that claims a failure without one, or a value read out of a failure, is a fault in
// the caller; checked builds stop on it at once, where it is made, rather than later and
// elsewhere.
TEST(ExpectedDeathTest, SuccessAsAFailureAndTheValueOfAFailureStopACheckedBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Expected<int>{Error{}}, "an Expected from success");
  const Expected<int> failed{std::make_error_code(std::errc::no_such_file_or_directory)};
  EXPECT_DEATH((void)*failed, "the value of a failed Expected");
  const Expected<std::string> failed_text{std::make_error_code(std::errc::io_error)};
  EXPECT_DEATH((void)failed_text->size(), "the value of a failed Expected");
#endif
}

}  // namespace
}  // namespace marquill
