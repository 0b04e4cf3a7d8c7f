/*
 * Checks the status lines redrawn at the foot of a terminal and the shortening that keeps each on
 * one row. StatusLine reaches the terminal only through callbacks, which FakeTerminal records in
 * order, so a test compares the whole exchange as one string.
 */
#include "core/status_line.h"

#include <gtest/gtest.h>

#include <string>

namespace marquill {
namespace {

// A terminal that keeps a transcript: what was written, and "<erase N>" where N lines were erased.
struct FakeTerminal {
  std::string transcript;
  std::size_t columns = 80;

  // The callbacks hold a pointer to this object, so it must outlive the StatusLine and stay where
  // it is. The width is asked for through a callback, not copied.
  StatusTerminal terminal(bool smart) {
    return {
        .smart = smart,
        .columns = [this] { return columns; },
        .write_text = [this](std::string_view text) { transcript += text; },
        .write_status = [this](std::string_view text) { transcript += text; },
        .erase =
            [this](std::size_t lines) { transcript += "<erase " + std::to_string(lines) + ">"; }};
  }
};

TEST(StatusLine, RedrawsInPlaceBeneathThePrintedTextOnASmartTerminal) {
  FakeTerminal fake;
  StatusLine line(fake.terminal(true));
  line.show("a.mp4 10%\nb.mp4 20%");
  line.show("a.mp4 50%");
  // Printing erases the status and does not draw it again, so the empty show after it has nothing
  // to erase and writes nothing.
  line.print("[12:00:00] Created: b_overlay.mp4\n");
  line.show("");
  line.show("c.mp4 90%");
  EXPECT_EQ(fake.transcript,
            "\ra.mp4 10%\nb.mp4 20%"
            "<erase 2>\ra.mp4 50%"
            "<erase 1>[12:00:00] Created: b_overlay.mp4\n"
            "\rc.mp4 90%");
  EXPECT_EQ(line.lines_on_show(), 1u);
}

TEST(StatusLine, DrawsNothingOnAPipeAFileOrADumbTerminal) {
  FakeTerminal fake;
  StatusLine line(fake.terminal(false));
  line.show("a.mp4 10%");
  line.print("entry\n");
  line.show("a.mp4 20%\nb.mp4 0%");
  EXPECT_EQ(fake.transcript, "entry\n");
  EXPECT_EQ(line.lines_on_show(), 0u);
}

// One column is left free, so that no line wraps and the count of lines to erase stays true.
TEST(StatusLine, ElidesEachLineToOneColumnLessThanTheTerminal) {
  FakeTerminal fake;
  // Eleven columns leave ten: "a_lo", three dots and "45%" fill them exactly.
  fake.columns = 11;
  StatusLine line(fake.terminal(true));
  line.show("a_long_camera_name.mp4 45%\nshort.mp4");
  EXPECT_EQ(fake.transcript, "\ra_lo...45%\nshort.mp4");
}

// The dots take three columns and the rest is shared by start and end: 7 - 3 = 4 gives "ab" and
// "ij". A wide character that does not fit its half is dropped whole, so the result may be
// narrower than allowed.
TEST(Elided, CountsTerminalColumnsNotCodePoints) {
  const struct {
    const char* what;
    std::string line;
    std::size_t columns;
    std::string shown;
  } cases[] = {
      {"fits whole", "abc", 3, "abc"},
      {"start and end kept", "abcdefghij", 7, "ab...ij"},
      {"wide characters take two columns", "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xAB\xE3\x83\xA1 50%",
       9, "\xE6\x9D\xB1...50%"},
      {"combining marks take none", "Cafe\xCC\x81 Nord", 9, "Cafe\xCC\x81 Nord"},
      {"a mark never begins the end", "abcdef\xE6\x9D\xB1\xCC\x81", 5, "a..."},
      {"narrower than the dots", "abcdef", 2, ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elided(c.line, c.columns), c.shown) << c.what;
    EXPECT_LE(columns_of(elided(c.line, c.columns)), c.columns) << c.what;
  }
  EXPECT_EQ(columns_of("\xE6\x9D\xB1\xE4\xBA\xAC"), 4u);
  EXPECT_EQ(columns_of("Cafe\xCC\x81"), 4u);
}

}  // namespace
}  // namespace marquill
