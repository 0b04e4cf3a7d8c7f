#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/font_coverage.h"

namespace marquill {

// Each font's coverage, read once.
class CoverageCache {
 public:
  // Nothing when the font's cmap cannot be read.
  const std::optional<FontCoverage>& of(const std::filesystem::path& font);

 private:
  std::map<std::filesystem::path, std::optional<FontCoverage>> read_;
};

// The characters of a text that are drawn as glyphs: valid UTF-8, not controls, not formatting
// marks, not the plain space.
std::u32string drawn_characters(std::string_view text);

struct LineFont {
  std::filesystem::path font;
  std::u32string missing;  // characters of the line that font has no glyph for
};

// The font for one line of text: the first font when it has every character the line draws (or
// its coverage cannot be read), else the first of the others that has them all, else the one
// that has the most.
LineFont font_for_line(const std::vector<std::filesystem::path>& fonts, std::string_view text,
                       CoverageCache& cache);

}  // namespace marquill
