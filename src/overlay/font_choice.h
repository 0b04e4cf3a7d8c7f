#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/font_coverage.h"

namespace marquill {

// The fonts a run draws its captions with, looked up once: the candidates that exist, in order,
// then the fallbacks that exist, each with the characters it has (nothing when its cmap cannot
// be read). No files when no candidate exists.
struct CaptionFonts {
  std::vector<std::filesystem::path> files;
  std::vector<std::optional<FontCoverage>> coverage;  // of each file, in the same order
};

CaptionFonts find_caption_fonts(const std::vector<std::filesystem::path>& candidates,
                                const std::vector<std::filesystem::path>& fallbacks);

// The characters of a text that are drawn as glyphs: valid UTF-8, not controls, not formatting
// marks, not the plain space.
std::u32string drawn_characters(std::string_view text);

struct LineFont {
  std::filesystem::path font;
  std::u32string missing;  // characters of the line that font has no glyph for
};

// The font for one line of text: the first font when it has every character the line draws (or
// its coverage cannot be read), else the first of the others that has them all, else the one
// that has the most. The fonts hold at least one file.
LineFont font_for_line(const CaptionFonts& fonts, std::string_view text);

}  // namespace marquill
