/*
 * Checks the one-line record a copy carries about its source, and the counting of FFmpeg's
 * decoding errors. copy_comment puts a record into a comment, record_in_comment reads it back, and
 * made_from_older_state compares it with the source as it is now. DecodeErrors is fed output piece
 * by piece and keeps a count and the first error lines.
 */
#include "encode/source_record.h"

#include <gtest/gtest.h>

#include "encode/decode_errors.h"

namespace marquill {
namespace {

// A copy's record against the source's state now: a digest tells content, a record made before
// copies carried one only the length.
TEST(SourceRecord, CopyIsOutdatedOnlyWhenTheSourcesBytesChanged) {
  const SourceState now{1000, 0xABCDEF0123456789ull};
  // The second digest differs in its last digit alone, and the third row has the right digest but
  // another length; both make the copy outdated. In the modified_ns rows only the size decides.
  const struct {
    const char* text;
    bool outdated;
  } cases[] = {
      {"marquill-source size=1000 digest=abcdef0123456789 made=1800000000", false},
      {"marquill-source size=1000 digest=abcdef0123456780 made=1800000000", true},
      {"marquill-source size=999 digest=abcdef0123456789", true},
      {"marquill-source size=1000 modified_ns=1765000000123456789", false},
      {"marquill-source size=1001 modified_ns=1765000000123456789", true},
  };
  for (const auto& c : cases) {
    const std::optional<SourceRecord> record =
        record_in_comment("the source's own\n" + std::string(c.text));
    ASSERT_TRUE(record) << c.text;
    EXPECT_EQ(made_from_older_state(*record, now), c.outdated) << c.text;
  }
}

TEST(SourceRecord, RecordReadsBackAsWritten) {
  // The text in the first record has a line break, a byte that is not UTF-8, an equals sign and a
  // trailing space, none of which may break the one-line form. The second has the largest 64-bit
  // value and two absent fields, which must come back absent.
  const SourceRecord cases[] = {
      {1, 0, 1800000000, 1700000000, std::string("Dock 2\n\xff=x ")},
      {123456789, 0xFFFFFFFFFFFFFFFFull, 0, std::nullopt, std::nullopt},
  };
  for (const SourceRecord& record : cases) {
    EXPECT_EQ(record_in_comment(copy_comment("a\nb", record)), record) << record_text(record);
  }
  // The size is required and may not be negative, and one malformed field voids the record. The
  // last text is refused because the record must be the comment's final line.
  for (const char* text : {"", "marquill-source", "marquill-source digest=00", "comment",
                           "marquill-source size=1 camera=zz", "marquill-source size=-1",
                           "marquill-source size=1\nthe source's own"}) {
    EXPECT_FALSE(record_in_comment(text)) << text;
  }
}

// FFmpeg's error output arrives in pieces that split lines anywhere.
TEST(DecodeErrors, CountsErrorLinesHoweverTheOutputIsSplit) {
  // The progress line ends in a carriage return alone, and the first error must still start a line
  // of its own. The last line has no ending at all.
  const std::string output =
      "frame=  10 fps=0.0\r"
      "[h264 @ 0x1] Invalid NAL unit size (0 > 135617).\n"
      "[h264 @ 0x1] Error splitting the input into NAL units.\n"
      "Stream mapping:\n"
      "[h264 @ 0x2] error while decoding MB 3 4, bytestream -5\n"
      "[h264 @ 0x2] concealing 200 DC, 200 AC, 200 MV errors in P frame\n"
      "[hevc @ 0x3] Could not find ref with POC 7";
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, output.size()}) {
    DecodeErrors errors;
    for (std::size_t at = 0; at < output.size(); at += piece) errors.feed(output.substr(at, piece));
    EXPECT_EQ(errors.count(), 4u) << piece;
    EXPECT_TRUE(errors.first_lines().starts_with("[h264 @ 0x1] Invalid NAL unit size")) << piece;
  }
}

}  // namespace
}  // namespace marquill
