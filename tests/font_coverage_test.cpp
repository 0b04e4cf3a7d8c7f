/*
 * Builds small font files in memory and checks which characters read_font_coverage finds in them.
 * Subtables from format_4 or format_12 go into cmap_of, whose result font_with wraps in a table
 * directory, so each layer computes offsets that must fit its surroundings. The covered helper
 * reduces a result to the probe characters it includes, which the cases compare with an expected
 * string. Further tests cut a file short, damage it, and read fonts installed on the machine.
 */
#include "overlay/font_coverage.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace marquill {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Font files store numbers high byte first, so 0x0102 becomes 01 02. Bits above the lowest 16 are
// dropped.
void put16(Bytes& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

void put32(Bytes& bytes, std::uint32_t value) {
  put16(bytes, value >> 16);
  put16(bytes, value & 0xFFFF);
}

struct Segment {
  // The delta is added to the character modulo 65536. A glyph list needs one entry per character
  // from first to last, four for 0x41 to 0x44, or lookups run into whatever follows.
  std::uint16_t first, last, delta;
  std::vector<std::uint16_t> glyphs = {};  // when given, looked up through the glyph array
};

// A format 4 subtable; the glyph arrays follow the range offsets in segment order.
Bytes format_4(const std::vector<Segment>& segments) {
  // Callers give the segments in rising order of last and close with one ending at 0xFFFF, as the
  // format requires; nothing here sorts them or adds it.
  const auto count = static_cast<std::uint16_t>(segments.size());
  Bytes table;
  put16(table, 4);
  put16(table, 0);  // length, unread
  put16(table, 0);
  put16(table, count * 2);
  put16(table, 0);
  put16(table, 0);
  put16(table, 0);
  for (const Segment& s : segments) put16(table, s.last);
  put16(table, 0);
  for (const Segment& s : segments) put16(table, s.first);
  for (const Segment& s : segments) put16(table, s.delta);
  std::size_t array_words = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // A range offset counts from its own position, so it skips the offsets from there on and the
    // arrays already placed. The first of two segments gets 2 - 0 + 0 = 2 words, stored as 4
    // bytes; a zero tells the reader to use the delta alone.
    const std::size_t words_to_array = segments.size() - i + array_words;
    put16(table, segments[i].glyphs.empty() ? 0 : static_cast<std::uint32_t>(2 * words_to_array));
    array_words += segments[i].glyphs.size();
  }
  for (const Segment& s : segments) {
    for (std::uint16_t glyph : s.glyphs) put16(table, glyph);
  }
  return table;
}

struct Group {
  // Glyphs count up with the characters: {0x40, 0x42, 0} gives 0x40 glyph 0, which means missing,
  // and 0x41 glyph 1.
  std::uint32_t first, last, glyph;
};

Bytes format_12(const std::vector<Group>& groups) {
  Bytes table;
  put16(table, 12);
  put16(table, 0);
  put32(table, static_cast<std::uint32_t>(16 + 12 * groups.size()));
  put32(table, 0);
  put32(table, static_cast<std::uint32_t>(groups.size()));
  for (const Group& g : groups) {
    put32(table, g.first);
    put32(table, g.last);
    put32(table, g.glyph);
  }
  return table;
}

struct Subtable {
  std::uint16_t platform, encoding;
  Bytes bytes;
};

Bytes cmap_of(const std::vector<Subtable>& subtables) {
  Bytes cmap;
  put16(cmap, 0);
  put16(cmap, static_cast<std::uint32_t>(subtables.size()));
  // Offsets count from the start of the cmap, past a 4-byte header and 8 bytes per record, so the
  // first of two subtables begins at 20.
  std::size_t offset = 4 + 8 * subtables.size();
  for (const Subtable& s : subtables) {
    put16(cmap, s.platform);
    put16(cmap, s.encoding);
    put32(cmap, static_cast<std::uint32_t>(offset));
    offset += s.bytes.size();
  }
  for (const Subtable& s : subtables) cmap.insert(cmap.end(), s.bytes.begin(), s.bytes.end());
  return cmap;
}

// A font file holding only a table directory, a "glyf" stand-in and the cmap; in a collection,
// behind a collection header, as its first font.
Bytes font_with(const Bytes& cmap, bool collection = false) {
  const std::uint32_t start = collection ? 16 : 0;
  Bytes font;
  if (collection) {
    font = {'t', 't', 'c', 'f'};
    put32(font, 0x00010000);
    put32(font, 1);
    put32(font, start);
  }
  put32(font, 0x00010000);
  put16(font, 2);
  put16(font, 32);
  put16(font, 1);
  put16(font, 0);
  // Table offsets count from the start of the file even in a collection, so this is 44 for a plain
  // font and 60 behind the collection header.
  const std::uint32_t tables_end = start + 12 + 2 * 16;
  for (const char* name : {"cmap", "glyf"}) {
    font.insert(font.end(), name, name + 4);
    put32(font, 0);
    put32(font, name[0] == 'c' ? tables_end : tables_end + static_cast<std::uint32_t>(cmap.size()));
    put32(font, name[0] == 'c' ? static_cast<std::uint32_t>(cmap.size()) : 4);
  }
  font.insert(font.end(), cmap.begin(), cmap.end());
  put32(font, 0);
  return font;
}

std::u32string covered(const std::optional<FontCoverage>& coverage, std::u32string probe) {
  std::u32string found;
  for (char32_t c : probe) {
    if (coverage && coverage->covers(c)) found += c;
  }
  return found;
}

TEST(FontCoverage, ReadFromTheUnicodeCmap) {
  struct Case {
    const char* what;
    Bytes font;
    std::u32string covered;  // of the probe below
  };
  const std::u32string probe = U"@ABCDEFZ\u00E9\u0301\u4E2D\U0001F600\uFFFF";
  // The delta wraps 0xFFFF to glyph 0, so this closing segment covers nothing; the last probe
  // character checks that.
  const Segment end{0xFFFF, 0xFFFF, 1};
  // The delta 0xFFBF wraps partway through its segment: 0x40 gives glyph 0xFFFF, 0x41 gives 0 and
  // 0x42 gives 1, hence @ and B without A.
  const Case cases[] = {
      {"format 4 by delta", font_with(cmap_of({{3, 1, format_4({{0x41, 0x43, 10}, end})}})),
       U"ABC"},
      {"format 4 through the glyph array, 0 for a gap",
       font_with(cmap_of({{3, 1, format_4({{0x41, 0x44, 0, {5, 0, 7, 8}}, end})}})), U"ACD"},
      {"format 4 whose delta gives glyph 0 for one character",
       font_with(cmap_of({{0, 3, format_4({{0x40, 0x42, 0xFFBF}, end})}})), U"@B"},
      // A lookup goes to the first segment that ends at or after the character, which may start
      // after it: A to F have no glyph, although the second segment spans them.
      {"format 4 with overlapping segments",
       font_with(cmap_of({{3, 1, format_4({{0x45, 0x46, 0, {0, 0}}, {0x41, 0x5A, 3}, end})}})),
       U"Z"},
      {"format 12, beyond the first plane, glyph 0 not counted",
       font_with(cmap_of({{3, 10, format_12({{0x40, 0x42, 0}, {0x1F600, 0x1F64F, 9}})}})),
       U"AB\U0001F600"},
      {"format 12 preferred to format 4",
       font_with(cmap_of({{3, 1, format_4({{0x41, 0x41, 3}, end})},
                          {3, 10, format_12({{0xE9, 0xE9, 4}, {0x4E2D, 0x4E2D, 5}})}})),
       U"\u00E9\u4E2D"},
      {"in a collection, its first font",
       font_with(cmap_of({{0, 4, format_12({{0x0301, 0x0301, 2}})}}), true), U"\u0301"},
      {"symbol encoding only", font_with(cmap_of({{3, 0, format_4({{0x41, 0x5A, 3}, end})}})), U""},
  };
  for (const Case& c : cases) {
    const std::optional<FontCoverage> coverage = read_font_coverage(c.font);
    EXPECT_EQ(covered(coverage, probe), c.covered) << c.what;
    EXPECT_EQ(coverage.has_value(), !c.covered.empty()) << c.what;
  }
}

// However a file ends, the reader answers without reading past it.
TEST(FontCoverage, CutShortOrDamagedFilesGiveNothing) {
  const Bytes whole =
      font_with(cmap_of({{3, 1, format_4({{0x41, 0x43, 10, {1, 2, 3}}, {0xFFFF, 0xFFFF, 1}})},
                         {3, 10, format_12({{0x41, 0x5A, 1}})}}),
                true);
  // The last four bytes belong to the glyf table, so every cut tried lacks at least one byte of
  // the cmap. The format 12 subtable comes last, so some cuts leave format 4 whole, and even then
  // nothing may be returned.
  for (std::size_t size = 0; size < whole.size() - 4; ++size) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(read_font_coverage(cut)) << size;
  }
  EXPECT_TRUE(read_font_coverage(whole));
  // A collection header that counts no fonts, then an empty file.
  for (Bytes damaged : {Bytes{'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0}, Bytes{}}) {
    EXPECT_FALSE(read_font_coverage(damaged));
  }
}

TEST(FontCoverage, InstalledFonts) {
  struct Case {
    std::filesystem::path font;
    std::u32string has, lacks;
  };
  const Case cases[] = {
      {testing::kLiberation, U"Aé", U"\u0627\u4E2D"},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", U"A\u0627\u0346", U"\u4E2D"},
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", U"A\u4E2D\u3042", U"\u0627"},
  };
  for (const Case& c : cases) {
    const std::optional<FontCoverage> coverage = read_font_coverage(c.font);
    // A font that is not installed ends the test here, leaving the later ones unchecked.
    ASSERT_TRUE(coverage) << c.font;
    EXPECT_EQ(covered(coverage, c.has), c.has) << c.font;
    EXPECT_EQ(covered(coverage, c.lacks), U"") << c.font;
  }
  EXPECT_FALSE(read_font_coverage(std::filesystem::path("/nonexistent.ttf")));
}

}  // namespace
}  // namespace marquill
