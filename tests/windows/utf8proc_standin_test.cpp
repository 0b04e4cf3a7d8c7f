// The cross build's utf8proc is a stand-in built from the build machine's utf8proc; these tests
// hold it to the same answers.

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "utf8proc_digest.h"
#include "utf8proc_expected_digests.h"

namespace marquill {
namespace {

namespace digest = utf8proc_digest;

TEST(Utf8procStandIn, DecodesEveryInputAsUtf8procDoes) {
  EXPECT_EQ(digest::decoding(), kDecodingDigest);
}

TEST(Utf8procStandIn, EncodesEveryCodePointAsUtf8procDoes) {
  EXPECT_EQ(digest::encoding(), kEncodingDigest);
}

TEST(Utf8procStandIn, GivesEveryCodePointUtf8procsProperties) {
  EXPECT_EQ(digest::properties(), kPropertiesDigest);
}

// When a digest differs, these name the first kind of character that went wrong.
TEST(Utf8procStandIn, KnownCharactersHaveTheirCategoryAndDirection) {
  struct Case {
    utf8proc_int32_t code_point;
    utf8proc_category_t category;
    utf8proc_bidi_class_t bidi_class;
  };
  for (const Case& c : {Case{'A', UTF8PROC_CATEGORY_LU, UTF8PROC_BIDI_CLASS_L},
                        Case{'\t', UTF8PROC_CATEGORY_CC, UTF8PROC_BIDI_CLASS_S},
                        Case{0x85, UTF8PROC_CATEGORY_CC, UTF8PROC_BIDI_CLASS_B},
                        Case{0xA0, UTF8PROC_CATEGORY_ZS, UTF8PROC_BIDI_CLASS_CS},
                        Case{0x05D0, UTF8PROC_CATEGORY_LO, UTF8PROC_BIDI_CLASS_R},
                        Case{0x2028, UTF8PROC_CATEGORY_ZL, UTF8PROC_BIDI_CLASS_WS},
                        Case{0xD800, UTF8PROC_CATEGORY_CS, UTF8PROC_BIDI_CLASS_L},
                        Case{0xE000, UTF8PROC_CATEGORY_CO, UTF8PROC_BIDI_CLASS_L},
                        Case{0x1F600, UTF8PROC_CATEGORY_SO, UTF8PROC_BIDI_CLASS_ON}}) {
    EXPECT_EQ(utf8proc_category(c.code_point), c.category) << std::hex << c.code_point;
    EXPECT_EQ(utf8proc_get_property(c.code_point)->bidi_class, c.bidi_class)
        << std::hex << c.code_point;
  }
}

}  // namespace
}  // namespace marquill
