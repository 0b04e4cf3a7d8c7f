#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace marquill {

// The characters a font has glyphs for, as its cmap table maps them. For a collection it is the
// first font in it, the one FFmpeg draws with.
class FontCoverage {
 public:
  struct Range {
    char32_t first;
    char32_t last;
    bool operator==(const Range&) const = default;
  };

  explicit FontCoverage(std::vector<Range> ranges);
  bool covers(char32_t code_point) const;
  // Sorted, apart and not touching.
  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
};

// Reads size bytes at offset of a font file; fewer when the file ends before.
using FontBytes = std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::size_t size)>;

// The coverage from a font's Unicode cmap subtable (format 12, else format 4); nothing when the
// bytes are no font or its cmap has neither.
std::optional<FontCoverage> read_font_coverage(const FontBytes& read);
std::optional<FontCoverage> read_font_coverage(std::span<const std::uint8_t> file);
std::optional<FontCoverage> read_font_coverage(const std::filesystem::path& file);

}  // namespace marquill
