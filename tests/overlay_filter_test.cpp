/*
 * Checks the drawtext filter that captions a video, first as exact text and then as pixels drawn
 * by the real FFmpeg. The text tests pick fonts from a candidate list, build the filter and
 * compare it, or a telling part of it, with what is expected. The picture tests render one frame
 * and compare it byte by byte with a second filter, the truth, made from the first by swapping
 * only the part under test, so fonts, sizes and places are the same in both. The fonts are looked
 * up at fixed Linux paths, so the picture tests need them installed there.
 */
#include "overlay/overlay_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "platform/host_conventions.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::kLiberation;

// Backslashes have to be doubled first, or those added for quotes and colons would be doubled too.
// A backslash and a colon become two backslashes, then an escaped colon: three backslashes in all.
// A quote cannot be escaped inside quoted text, so it closes the quotes, adds an escaped quote and
// opens them again.
TEST(EscapeFilterText, DoublesBackslashesBeforeQuotingAndColons) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  for (Case c : {Case{"Dock:2", "Dock\\:2"}, Case{"Bob's", "Bob'\\''s"}, Case{"a\\b", "a\\\\b"},
                 Case{"\\'", "\\\\'\\''"}, Case{"\\:", "\\\\\\:"},
                 Case{"C:/Windows/Fonts/arial.ttf", "C\\:/Windows/Fonts/arial.ttf"},
                 Case{"/System/Library/Fonts/Supplemental/Arial.ttf",
                      "/System/Library/Fonts/Supplemental/Arial.ttf"}}) {
    EXPECT_EQ(escape_filter_text(c.text), c.escaped) << c.text;
  }
}

// The caption's filter text with the fonts of a run that found these.
std::string filter_text(const std::vector<fs::path>& candidates, std::string_view cam,
                        std::optional<std::int64_t> local_start,
                        const std::optional<FrameSize>& frame = std::nullopt) {
  // No fallback fonts are given, so the name's line keeps the first font found whatever characters
  // it holds.
  return build_overlay_filter(find_caption_fonts(candidates, {}), cam, local_start, frame).text;
}

// 11-14-2023 17:13:20 on the camera's clock.
constexpr std::int64_t kLocalStart = 1699982000;

TEST(BuildOverlayFilter, ClockStartsAtTheTimeOfDayOfTheStart) {
  struct Case {
    std::optional<std::int64_t> local_start;
    // The seconds since midnight, never negative: 1699982000 leaves 62000 after whole days, and -1
    // wraps to 86399, the last second of the day before. The last case does not fit in a signed
    // 32-bit number. Without a start the clock counts from 0.
    long long seconds;
  };
  for (Case c :
       {Case{std::nullopt, 0}, Case{0, 0}, Case{kLocalStart, 62000}, Case{1700006399, 86399},
        Case{-1, 86399}, Case{-18000, 68400}, Case{4294967295, 23295}}) {
    const std::string clock = "trunc((" + std::to_string(c.seconds) + "+t)/3600)";
    // The value -99 marks the case without a start in a failure message.
    EXPECT_NE(filter_text({kLiberation}, "Dock", c.local_start).find(clock), std::string::npos)
        << c.local_start.value_or(-99);
  }
}

TEST(BuildOverlayFilter, WithAFontNameLeftDateAndClockRight) {
  // The first candidate does not exist, so it is passed over and the second becomes the caption's
  // font.
  const CaptionFonts fonts = find_caption_fonts({"/nonexistent/a.ttf", kLiberation}, {});
  const CaptionFilter caption = build_overlay_filter(fonts, "Dock 2", kLocalStart);
  const std::string& filter = caption.text;
  const std::string font = "drawtext=fontfile='" + kLiberation.string() +
                           "':fontsize=48:fontcolor=white:borderw=4:bordercolor=black:";
  // The clock adds the video's time t to the second of the day. At t = 0, 62000 gives 17 hours,
  // 1033 minutes, which is 13 past the hour, and 20 seconds: 17:13:20. The date is given the full
  // start instead, since it must know the day. Commas and colons inside the expressions are
  // escaped so that they do not end the option or the filter.
  EXPECT_EQ(filter, font + "x=20:y=h-60:text='Dock 2'," + font +
                        "x=(w-text_w-20):y=h-120:text='%{pts\\:gmtime\\:1699982000\\:%m-%d-%Y}'," +
                        font +
                        "x=(w-text_w-20):y=h-60:text='"
                        "%{eif\\:mod(trunc((62000+t)/3600)\\,24)\\:d\\:2}\\:"
                        "%{eif\\:mod(trunc((62000+t)/60)\\,60)\\:d\\:2}\\:"
                        "%{eif\\:mod(trunc(62000+t)\\,60)\\:d\\:2}'");
  EXPECT_EQ(caption_font_notes(fonts, caption),
            std::vector<std::string>{"Using font: " + kLiberation.string()});
}

TEST(BuildOverlayFilter, WithoutAFontAllThreeStackOnTheLeft) {
  // The font that exists is offered only as a fallback, and a fallback does not stand in for a
  // missing first font: the list stays empty and the filter names no font file.
  const CaptionFonts fonts = find_caption_fonts({"/nonexistent/a.ttf"}, {kLiberation});
  EXPECT_TRUE(fonts.files.empty());
  const CaptionFilter caption = build_overlay_filter(fonts, "NO CAMERA NAME", std::nullopt);
  const std::string& filter = caption.text;
  const std::string style = "drawtext=fontsize=48:fontcolor=white:borderw=4:bordercolor=black:";
  // All three lines share the left margin, so each needs a row of its own, at 180, 120 and 60
  // pixels from the bottom. The date is fixed text here because there is no start to count from.
  EXPECT_EQ(filter, style + "x=20:y=main_h-180:text='NO CAMERA NAME'," + style +
                        "x=20:y=main_h-120:text='Unknown Date'," + style +
                        "x=20:y=main_h-60:text='"
                        "%{eif\\:mod(trunc((0+t)/3600)\\,24)\\:d\\:2}\\:"
                        "%{eif\\:mod(trunc((0+t)/60)\\,60)\\:d\\:2}\\:"
                        "%{eif\\:mod(trunc(0+t)\\,60)\\:d\\:2}'");
  EXPECT_EQ(caption_font_notes(fonts, caption),
            std::vector<std::string>{"WARNING: No standard font found, using FFmpeg default"});
}

TEST(BuildOverlayFilter, WindowsFontPathHasItsColonEscaped) {
  TempDir dir;
  // The Windows path, read on this system, names a file below the working folder.
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  fs::create_directories("C:/Windows/Fonts");
  // Only the capitalised name is made. Where file names are case-sensitive, the list's first
  // entry, arial.ttf, is not found and its second wins.
  std::ofstream("C:/Windows/Fonts/Arial.ttf") << "font";
  const CaptionFonts fonts = find_caption_fonts(host_conventions(Os::windows).fonts, {});
  const std::string filter = build_overlay_filter(fonts, "a", std::nullopt).text;
  // The working folder is put back before anything is checked, so a failed expectation cannot
  // leave later tests in a folder that goes away with this test.
  fs::current_path(previous);
  EXPECT_TRUE(filter.starts_with("drawtext=fontfile='C\\:/Windows/Fonts/Arial.ttf':")) << filter;
  EXPECT_EQ(fonts.files, std::vector<fs::path>{"C:/Windows/Fonts/Arial.ttf"});
}

TEST(BuildOverlayFilter, DateFollowsTheClockFromAStartIn1970OrLater) {
  struct Case {
    std::optional<std::int64_t> local_start;
    std::string date_value;
  };
  const Case cases[] = {
      {kLocalStart, "%{pts\\:gmtime\\:1699982000\\:%m-%d-%Y}"},
      {0, "%{pts\\:gmtime\\:0\\:%m-%d-%Y}"},
      // Windows' C runtime makes no date of a time before 1970, so such a date stays as it is.
      {-18000, "12-31-1969"},
      {std::nullopt, "Unknown Date"},
  };
  for (const Case& c : cases) {
    const std::string filter = filter_text({kLiberation}, "Dock", c.local_start);
    // The row and the closing quote are part of the search, so the value must be the whole text of
    // the date line and not a piece of another line. A start of 0 is the first that gets a running
    // date.
    EXPECT_NE(filter.find(":y=h-120:text='" + c.date_value + "',"), std::string::npos) << filter;
  }
}

// The first file that exists wins, so the order of each list decides the caption's look.
TEST(FontCandidates, EachSystemTriesItsFontsInOrder) {
  const struct {
    Os os;
    std::vector<fs::path> fonts;
  } cases[] = {
      {Os::windows,
       {"C:/Windows/Fonts/arial.ttf", "C:/Windows/Fonts/Arial.ttf",
        "C:/Windows/Fonts/calibri.ttf"}},
      {Os::macos,
       {"/System/Library/Fonts/Supplemental/Arial.ttf", "/System/Library/Fonts/Helvetica.ttc",
        "/System/Library/Fonts/SFNSText.ttf", "/Library/Fonts/Arial.ttf"}},
      {Os::gnu_linux, {kLiberation, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}},
  };
  for (const auto& c : cases) EXPECT_EQ(host_conventions(c.os).fonts, c.fonts);
}

// One frame drawn by the real FFmpeg, as raw RGB.
std::vector<unsigned char> render(const std::string& filter, const std::string& size = "640x360",
                                  const std::string& colour = "gray") {
  // The frame goes to standard output as three bytes a pixel, so the default size gives 640 x 360
  // x 3 = 691200 bytes. A filter that FFmpeg refuses gives no frame, which is why callers check
  // the size before they compare pictures.
  return testing::program_output({testing::test_ffmpeg().string(), "-v", "error", "-f", "lavfi",
                                  "-i", "color=c=" + colour + ":s=" + size + ":d=1", "-vf", filter,
                                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
}

// Swaps the first match only. A missing match fails the test but returns the text unchanged, so
// the caller goes on with a filter that is still whole.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The text drawn from a file with expansion off: what the caption must look like.
std::string from_file(const fs::path& file, const std::string& text) {
  // Written in binary so that the name's bytes reach the file unchanged. The path is still part of
  // the filter's text and needs escaping of its own, while the contents need none.
  std::ofstream(file, std::ios::binary) << text;
  return "textfile='" + escape_filter_text(file.string()) + "':expansion=none";
}

class CaptionRender : public ::testing::TestWithParam<const char*> {};

TEST_P(CaptionRender, DrawsTheNameExactlyAsItIs) {
  TempDir dir;
  const std::string name = GetParam();
  const std::string filter = filter_text({kLiberation}, name, std::nullopt);
  // Only the source of the name differs between the two filters, so a differing pixel means that
  // the escaping changed the name.
  const std::string truth = replace_once(filter, "text='" + escape_caption_text(name) + "'",
                                         from_file(dir / "name.txt", name));
  std::vector<unsigned char> drawn = render(filter);
  // Two failed renders would both be empty and compare equal, so the size is checked first.
  ASSERT_EQ(drawn.size(), 640u * 360u * 3u) << filter;
  EXPECT_TRUE(drawn == render(truth)) << filter;
}

INSTANTIATE_TEST_SUITE_P(HardNames, CaptionRender,
                         ::testing::Values("Bob's", "a\\b", "50%", "%{pts}", "Dock:2",
                                           "a,b;c[d]e=f{g}h", "Caf\xC3\xA9 \xE2\x9C\x93 Nord",
                                           "it''s", "end\\", "\\'", "%%", "100%:\\:'x'",
                                           "\\%{localtime}", " spaced  out ", "=:,"));

// The caption filter drawn on the frame that comes the given number of frames (of 1/25 s) into
// the video.
std::vector<unsigned char> render_at(int frame, const std::string& filter) {
  // The test source runs at 25 frames a second with one timestamp unit a frame, so adding 25 moves
  // the frame to t = 1 s without drawing the frames before it.
  return render("setpts=PTS+" + std::to_string(frame) + "," + filter);
}

// Counts the camera's clock as if it were UTC, with no time zone applied, which is what a local
// start means to the filter.
std::int64_t seconds_since_1970(std::chrono::sys_days day, int hours, int minutes, int seconds) {
  return std::chrono::sys_seconds{day}.time_since_epoch().count() + hours * 3600 + minutes * 60 +
         seconds;
}

TEST(MidnightRender, DateTurnsWithTheClock) {
  using namespace std::chrono;
  struct Case {
    sys_days day;  // the recording starts at 23:59:59 of this day, on the camera's clock
    std::string start_date;
    int frame;
    std::string date;
    std::string clock;
  };
  // Frame 24 is at 0.96 s, still within the second 23:59:59, and frame 25 is the first of the new
  // day. Frame 25 * 86401 comes a day and a second after the start, so the date has turned twice.
  // The last two cases cross a year's end and reach a leap day.
  const Case cases[] = {
      {2023y / 11 / 14, "11-14-2023", 24, "11-14-2023", "23:59:59"},
      {2023y / 11 / 14, "11-14-2023", 25, "11-15-2023", "00:00:00"},
      {2023y / 11 / 14, "11-14-2023", 25 * 86401, "11-16-2023", "00:00:00"},
      {2023y / 12 / 31, "12-31-2023", 25, "01-01-2024", "00:00:00"},
      {2024y / 2 / 28, "02-28-2024", 25, "02-29-2024", "00:00:00"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::int64_t start = seconds_since_1970(c.day, 23, 59, 59);
    const std::string filter = filter_text({kLiberation}, "Dock 2", start);
    // The truth draws the expected date and clock as plain text.
    std::string truth =
        replace_once(filter, "text='%{pts\\:gmtime\\:" + std::to_string(start) + "\\:%m-%d-%Y}'",
                     from_file(dir / "date.txt", c.date));
    // The clock is the last line and its text the last option, so the last match is its text and
    // everything from there to the end can be replaced.
    const std::size_t clock_at = truth.rfind("text='");
    truth.replace(clock_at, std::string::npos, from_file(dir / "clock.txt", c.clock));
    const std::vector<unsigned char> drawn = render_at(c.frame, filter);
    ASSERT_EQ(drawn.size(), 640u * 360u * 3u) << filter;
    EXPECT_TRUE(drawn == render_at(c.frame, truth)) << c.start_date << " + frame " << c.frame;
  }
}

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path kWenQuanYi = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// The caption's three drawtext filters, apart.
std::vector<std::string> lines_of(const std::string& filter) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    // A bare comma would not do as the separator, since the clock's expressions hold commas too.
    // Starting again one past the match drops the comma and keeps the word drawtext. At the last
    // line next is npos, and substr stops at the end of the text.
    const std::size_t next = filter.find(",drawtext=", start);
    lines.push_back(filter.substr(start, next - start));
    if (next == std::string::npos) return lines;
    start = next + 1;
  }
}

TEST(FontFallback, NamesInOtherScriptsAreDrawnWithAFontThatHasThem) {
  struct Case {
    const char* name;
    fs::path font;
  };
  const Case cases[] = {
      {"\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF 2", kDejaVu},  // Arabic
      {"Ca\xCD\x86"
       "fe\xCD\x86",
       kDejaVu},  // combining marks
      {"\xE5\x8C\x97\xE9\x96\x80\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9", kWenQuanYi},  // CJK
  };
  for (const Case& c : cases) {
    const CaptionFonts fonts =
        find_caption_fonts({kLiberation}, host_conventions(Os::gnu_linux).fallback_fonts);
    const CaptionFilter caption = build_overlay_filter(fonts, c.name, kLocalStart);
    const std::string& filter = caption.text;
    const std::vector<std::string> lines = lines_of(filter);
    ASSERT_EQ(lines.size(), 3u) << filter;
    EXPECT_TRUE(lines[0].starts_with("drawtext=fontfile='" + c.font.string() + "':")) << filter;
    // Only the line that needs another font changes: the date keeps the first one, and the
    // substitute is reported for the camera name alone.
    EXPECT_TRUE(lines[1].starts_with("drawtext=fontfile='" + kLiberation.string() + "':"));
    EXPECT_EQ(caption.substitutes, (std::vector<LineSubstitute>{{"camera name", c.font}}));
    EXPECT_TRUE(caption.missing.empty());
    // With the first font the name would be empty boxes.
    const std::string boxes = replace_once(filter, c.font.string(), kLiberation.string());
    EXPECT_FALSE(render(filter) == render(boxes)) << c.name;
  }
}

// drawtext shapes the letters and lays them out right to left: the same picture as the joined
// forms written out in the order they are seen, drawn without shaping.
TEST(FontFallback, RightToLeftNamesReadInOrder) {
  const std::string filter = build_overlay_filter(find_caption_fonts({kLiberation}, {kDejaVu}),
                                                  "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF", kLocalStart)
                                 .text;
  // The name has its letters in reading order; the expected picture lists the joined forms from
  // left to right, so the last letter comes first. Shaping is turned off there so that FFmpeg does
  // not rearrange them again.
  const std::string seen =
      replace_once(filter, "text='\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF'",
                   "text='\xEF\xBA\xAA\xEF\xBB\xA4\xEF\xBA\xA4\xEF\xBB\xA3':text_shaping=0");
  EXPECT_TRUE(render(filter) == render(seen));
}

TEST(FontFallback, CharactersNoFontHasAreNamedOnce) {
  // A private-use character, and Arabic that only the fallback has.
  const CaptionFonts fonts = find_caption_fonts({kLiberation}, {kDejaVu});
  // The character that neither font has stands on both sides of the Arabic letter, yet it is
  // listed once. The Arabic letter alone is reason enough to move the name to the fallback.
  const CaptionFilter caption =
      build_overlay_filter(fonts, "A\xF4\x8F\xBF\xBD\xD8\xA7\xF4\x8F\xBF\xBD", kLocalStart);
  const std::string& filter = caption.text;
  EXPECT_EQ(caption.missing, std::u32string(U"\U0010FFFD"));
  EXPECT_EQ(caption_font_notes(fonts, caption),
            (std::vector<std::string>{"Using font: " + kLiberation.string(),
                                      "Using font " + kDejaVu.string() +
                                          " for the camera name: LiberationSans-Regular.ttf has no "
                                          "glyphs for some of its characters",
                                      "WARNING: No installed font has U+10FFFD (\xF4\x8F\xBF\xBD); "
                                      "the rest of the caption is drawn without them"}));
  // A character without a glyph must not stop the caption: a whole frame still comes out.
  EXPECT_EQ(render(filter).size(), 640u * 360u * 3u) << filter;
}

TEST(CaptionSizes, ScaledOnlyBelow1280By720) {
  struct Case {
    std::optional<FrameSize> frame;
    CaptionSizes sizes;
  };
  // The smaller of width/1280 and height/720 sets the scale, and it never goes above 1. For
  // 1280x540 that is 0.75, so the font is 36; for 640x480 the width decides with 0.5, giving 24;
  // for 320x240 it is 0.25, giving 12. An unknown frame size gets the full sizes.
  const Case cases[] = {
      {std::nullopt, {48, 4, 20, 60}},         {FrameSize{3840, 2160}, {48, 4, 20, 60}},
      {FrameSize{1280, 720}, {48, 4, 20, 60}}, {FrameSize{1280, 540}, {36, 3, 15, 45}},
      {FrameSize{640, 480}, {24, 2, 10, 30}},  {FrameSize{320, 240}, {12, 1, 5, 15}},
  };
  for (const Case& c : cases) {
    const CaptionSizes sizes = caption_sizes(c.frame);
    // Compared as lists of numbers so that a failure prints the four values.
    EXPECT_EQ(std::vector<int>({sizes.font, sizes.border, sizes.margin, sizes.row}),
              std::vector<int>({c.sizes.font, c.sizes.border, c.sizes.margin, c.sizes.row}))
        << (c.frame ? c.frame->width : 0);
  }
  // A large frame has to give the very same filter text as an unknown one, not just equal sizes.
  EXPECT_EQ(filter_text({kLiberation}, "a", std::nullopt, FrameSize{1920, 1080}),
            filter_text({kLiberation}, "a", std::nullopt));
}

struct Box {
  // Starts inside out, so the first pixel sets all four edges through min and max. A box that no
  // pixel was added to meets no other.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool meets(const Box& other) const {
    // The edges are pixels that belong to the box, so two boxes that share a single row and column
    // already meet.
    return left <= other.right && other.left <= right && top <= other.bottom && other.top <= bottom;
  }
};

// Where a frame drawn on black is not black.
Box drawn_box(const std::vector<unsigned char>& rgb, int width) {
  Box box;
  for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
    // One channel above zero is enough to count, so faint edges of smoothed letters belong to the
    // box. Pixels are stored row by row: in a frame 320 wide, pixel 645 is at x = 5, y = 2.
    if (rgb[3 * i] == 0 && rgb[3 * i + 1] == 0 && rgb[3 * i + 2] == 0) continue;
    const int x = static_cast<int>(i % static_cast<std::size_t>(width));
    const int y = static_cast<int>(i / static_cast<std::size_t>(width));
    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
           std::max(box.bottom, y)};
  }
  return box;
}

// The name (32 bytes), the date and the clock, each drawn alone on black with its border.
TEST(CaptionSizes, LinesKeepApartOnSmallFrames) {
  const FrameSize frames[] = {{320, 240}, {640, 360}, {352, 288}, {640, 480}};
  for (const FrameSize& frame : frames) {
    const std::string filter =
        filter_text({kLiberation}, "Loading Dock North Gate Camera 7", 1700006398, frame);
    const std::string size = std::to_string(frame.width) + "x" + std::to_string(frame.height);
    std::vector<Box> boxes;
    for (const std::string& line : lines_of(filter)) {
      // The real border is black and would vanish on the black ground; in red it counts towards
      // the box.
      const std::string bordered = replace_once(line, "bordercolor=black", "bordercolor=red");
      const std::vector<unsigned char> drawn = render(bordered, size, "black");
      ASSERT_EQ(drawn.size(), static_cast<std::size_t>(frame.width * frame.height * 3)) << line;
      boxes.push_back(drawn_box(drawn, frame.width));
      EXPECT_GE(boxes.back().left, 0) << size << " " << line;
      // The last column and the last row must stay black. Text that ran past the edge would be cut
      // off there and colour them, so a blank one shows that the line ends within the frame: at
      // 318 or before in a frame 320 wide.
      EXPECT_LT(boxes.back().right, frame.width - 1) << size << " " << line;
      EXPECT_LT(boxes.back().bottom, frame.height - 1) << size << " " << line;
    }
    // The boxes are in the order of the filter's lines: name, date, clock. Name and clock share
    // the bottom row on opposite sides, so a long name on a narrow frame is the tightest case.
    EXPECT_FALSE(boxes[0].meets(boxes[1])) << size << ": name and date";
    EXPECT_FALSE(boxes[0].meets(boxes[2])) << size << ": name and clock";
    EXPECT_FALSE(boxes[1].meets(boxes[2])) << size << ": date and clock";
  }
}

}  // namespace
}  // namespace marquill
