/*
 * Works out which code points a font maps to a glyph, fetching only the pieces of the file it
 * needs. The span and path overloads wrap their source in a FontBytes and hand it to the one
 * reader, which goes from the table directory to the cmap. There read_cmap picks a subtable, and
 * format_12 or format_4 turns it into ranges. The FontCoverage constructor sorts and merges them,
 * which the search in covers depends on.
 */
#include "overlay/font_coverage.h"

#include <algorithm>
#include <fstream>

namespace marquill {

namespace {

// No real font's cmap comes near this; a damaged length field is not believed.
constexpr std::size_t kMostCmapBytes = 16 * 1024 * 1024;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// Big-endian reads that answer nothing past the end of the bytes.
struct Bytes {
  std::span<const std::uint8_t> data;

  bool has(std::size_t at, std::size_t size) const {
    // Comparing size with what is left, rather than adding it to at, keeps a huge offset from
    // wrapping round.
    return at <= data.size() && size <= data.size() - at;
  }
  std::optional<std::uint16_t> u16(std::size_t at) const {
    if (!has(at, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    if (!has(at, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(data[at]) << 24 |
           static_cast<std::uint32_t>(data[at + 1]) << 16 |
           static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
  }
};

constexpr std::uint32_t tag(const char (&text)[5]) {
  return static_cast<std::uint32_t>(text[0]) << 24 | static_cast<std::uint32_t>(text[1]) << 16 |
         static_cast<std::uint32_t>(text[2]) << 8 | static_cast<std::uint32_t>(text[3]);
}

using Ranges = std::vector<FontCoverage::Range>;

// Extends the last range when first follows it directly, so 65, 66 and 67 added singly end up as
// one range 65-67.
void add(Ranges& ranges, char32_t first, char32_t last) {
  if (!ranges.empty() && ranges.back().last + 1 == first) {
    ranges.back().last = last;
  } else {
    ranges.push_back({first, last});
  }
}

// Segments of 16-bit code points, each mapped by a delta or through the glyph array. A code
// point belongs to the first segment that ends at or after it, so each is looked at once, however
// the segments overlap.
std::optional<Ranges> format_4(Bytes table) {
  const auto seg_count_x2 = table.u16(6);
  if (!seg_count_x2) return std::nullopt;
  const std::size_t segments = *seg_count_x2 / 2;
  // Two bytes of padding follow the end codes, hence 16 and not 14. With 3 segments the starts are
  // at 22, the deltas at 28 and the range offsets at 34. The range offsets come last, so checking
  // that they fit covers all four arrays, and the loop can dereference its reads of them untested.
  const std::size_t ends = 14, starts = 16 + 2 * segments, deltas = starts + 2 * segments,
                    range_offsets = deltas + 2 * segments;
  if (!table.has(range_offsets, 2 * segments)) return std::nullopt;
  Ranges ranges;
  std::uint32_t undecided = 0;
  for (std::size_t i = 0; i < segments; ++i) {
    // After a segment that ends at 50, one for 40-60 is read from 51 on.
    const std::uint32_t first = std::max<std::uint32_t>(*table.u16(starts + 2 * i), undecided);
    const std::uint32_t last = *table.u16(ends + 2 * i);
    const std::uint16_t delta = *table.u16(deltas + 2 * i);
    const std::uint16_t range_offset = *table.u16(range_offsets + 2 * i);
    // The offset counts from its own entry in the array. The glyph index below counts from the
    // segment's stored start, not from first, which undecided may have raised.
    const std::size_t glyphs_at = range_offsets + 2 * i + range_offset;
    // The counter is wider than 16 bits because last can be 0xFFFF, which a 16-bit one would never
    // pass.
    for (std::uint32_t c = first; c <= last; ++c) {
      std::uint16_t glyph = 0;
      if (range_offset == 0) {
        // The sum is meant modulo 65536: code point 0x20 with delta 0xFFE3 gives 0x10003, cut to
        // glyph 3.
        glyph = static_cast<std::uint16_t>(c + delta);
      } else if (auto g = table.u16(glyphs_at + 2 * (c - *table.u16(starts + 2 * i)));
                 g && *g != 0) {
        glyph = static_cast<std::uint16_t>(*g + delta);
      }
      if (glyph != 0) add(ranges, c, c);
    }
    undecided = std::max(undecided, last + 1);
  }
  return ranges;
}

// Groups of code points mapped to runs of glyphs.
std::optional<Ranges> format_12(Bytes table) {
  const auto groups = table.u32(12);
  if (!groups || !table.has(16, std::size_t{*groups} * 12)) return std::nullopt;
  Ranges ranges;
  for (std::size_t i = 0; i < *groups; ++i) {
    const std::size_t at = 16 + 12 * i;
    const char32_t first = *table.u32(at);
    // The cap also keeps last + 1 in the FontCoverage constructor from wrapping to 0.
    const char32_t last = std::min<char32_t>(*table.u32(at + 4), kLastCodePoint);
    if (first > last) continue;
    // Glyph 0 is the missing-glyph box.
    if (*table.u32(at + 8) != 0) {
      ranges.push_back({first, last});
    } else if (first < last) {
      // Glyph numbers rise with the code points, so only the first of the group falls on glyph 0;
      // a group of one is dropped whole.
      ranges.push_back({first + 1, last});
    }
  }
  return ranges;
}

// How much a subtable is preferred: full Unicode before the Basic Multilingual Plane; symbol and
// legacy encodings are not read.
int preference(std::uint16_t platform, std::uint16_t encoding, std::uint16_t format) {
  const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
  if (!unicode) return 0;
  if (format == 12) return 2;
  if (format == 4) return 1;
  return 0;
}

std::optional<Ranges> read_cmap(Bytes cmap) {
  const auto count = cmap.u16(2);
  if (!count) return std::nullopt;
  int best = 0;
  std::size_t best_offset = 0;
  for (std::size_t i = 0; i < *count; ++i) {
    const auto platform = cmap.u16(4 + 8 * i), encoding = cmap.u16(6 + 8 * i);
    const auto offset = cmap.u32(8 + 8 * i);
    // A record list cut short gives up the whole cmap, while a subtable offset past the end only
    // rules out that subtable.
    if (!platform || !encoding || !offset) return std::nullopt;
    const auto format = cmap.u16(*offset);
    if (!format) continue;
    const int score = preference(*platform, *encoding, *format);
    // Among subtables of equal preference the first listed wins.
    if (score > best) {
      best = score;
      best_offset = *offset;
    }
  }
  if (best == 0) return std::nullopt;
  // Offsets inside a subtable count from its own start. best_offset lies within the cmap, since a
  // format was read there.
  const Bytes table{cmap.data.subspan(best_offset)};
  return best == 2 ? format_12(table) : format_4(table);
}

std::optional<std::uint32_t> u32_at(const FontBytes& read, std::uint64_t offset) {
  const std::vector<std::uint8_t> bytes = read(offset, 4);
  return Bytes{bytes}.u32(0);
}

}  // namespace

FontCoverage::FontCoverage(std::vector<Range> ranges) : ranges_(std::move(ranges)) {
  std::sort(ranges_.begin(), ranges_.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  std::vector<Range> merged;
  for (const Range& range : ranges_) {
    if (!merged.empty() && range.first <= merged.back().last + 1) {
      // The larger end is kept because a range can lie inside the one before: 10-50 and 20-30 give
      // 10-50. Touching ranges join as well, 10-20 and 21-30 to 10-30.
      merged.back().last = std::max(merged.back().last, range.last);
    } else {
      merged.push_back(range);
    }
  }
  ranges_ = std::move(merged);
}

bool FontCoverage::covers(char32_t code_point) const {
  // Finds the first range that starts after the code point; only the one before it can hold the
  // code point. With 10-20 and 40-50, 30 finds 40-50, steps back and fails against 20.
  auto after = std::upper_bound(ranges_.begin(), ranges_.end(), code_point,
                                [](char32_t c, const Range& range) { return c < range.first; });
  return after != ranges_.begin() && code_point <= std::prev(after)->last;
}

std::optional<FontCoverage> read_font_coverage(const FontBytes& read) {
  std::uint64_t font = 0;
  const auto kind = u32_at(read, 0);
  if (!kind) return std::nullopt;
  if (*kind == tag("ttcf")) {
    const auto fonts = u32_at(read, 8);
    const auto first = u32_at(read, 12);
    if (!fonts || *fonts == 0 || !first) return std::nullopt;
    // In a collection the first font's own header starts here instead of at 0.
    font = *first;
  }
  const std::vector<std::uint8_t> header = read(font, 12);
  const auto tables = Bytes{header}.u16(4);
  if (!tables) return std::nullopt;
  // A directory cut short is noticed entry by entry, so a cmap listed before the cut is still
  // used.
  const std::vector<std::uint8_t> directory = read(font + 12, std::size_t{*tables} * 16);
  const Bytes entries{directory};
  for (std::size_t i = 0; i < *tables; ++i) {
    const auto name = entries.u32(16 * i);
    const auto offset = entries.u32(16 * i + 8), length = entries.u32(16 * i + 12);
    if (!name || !offset || !length) return std::nullopt;
    if (*name != tag("cmap")) continue;
    if (*length > kMostCmapBytes) return std::nullopt;
    // Table offsets count from the start of the file, in a collection too, so font is not added.
    const std::vector<std::uint8_t> cmap = read(*offset, *length);
    if (cmap.size() != *length) return std::nullopt;
    std::optional<Ranges> ranges = read_cmap(Bytes{cmap});
    if (!ranges) return std::nullopt;
    return FontCoverage(std::move(*ranges));
  }
  return std::nullopt;
}

std::optional<FontCoverage> read_font_coverage(std::span<const std::uint8_t> file) {
  return read_font_coverage([file](std::uint64_t offset, std::size_t size) {
    // Without this, the subtraction below would wrap for an offset past the end.
    if (offset >= file.size()) return std::vector<std::uint8_t>{};
    const auto from = file.begin() + static_cast<std::ptrdiff_t>(offset);
    const std::size_t taken = std::min<std::uint64_t>(size, file.size() - offset);
    return std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(taken));
  });
}

std::optional<FontCoverage> read_font_coverage(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Knowing the size first keeps a damaged length from asking for a buffer larger than the file. A
  // failed tellg gives -1, which is taken as an empty file.
  in.seekg(0, std::ios::end);
  const auto file_size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
  return read_font_coverage([&](std::uint64_t offset, std::size_t size) {
    std::vector<std::uint8_t> bytes;
    if (offset >= file_size) return bytes;
    bytes.resize(std::min<std::uint64_t>(size, file_size - offset));
    // A read that came up short leaves the stream in a failed state, in which later seeks and
    // reads would do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
  });
}

}  // namespace marquill
