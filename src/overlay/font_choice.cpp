/*
 * Finds the fonts present on disk and picks one for a line of text by counting the characters each
 * lacks. find_caption_fonts fills files and coverage in step, so that an index means the same font
 * in both, and font_for_line builds on that. Font files are read only during the lookup; the
 * choice works on the coverage kept in memory.
 */
#include "overlay/font_choice.h"

#include <utf8proc.h>

#include <algorithm>

namespace marquill {

namespace {

namespace fs = std::filesystem;

void add_existing(const std::vector<fs::path>& candidates, CaptionFonts& fonts) {
  for (const fs::path& candidate : candidates) {
    // With an error_code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code ignored;
    if (fs::exists(candidate, ignored) &&
        std::find(fonts.files.begin(), fonts.files.end(), candidate) == fonts.files.end()) {
      fonts.files.push_back(candidate);
      fonts.coverage.push_back(read_font_coverage(candidate));
    }
  }
}

}  // namespace

// Without a font of its own the caption is drawn in FFmpeg's, and no fallback is of use.
CaptionFonts find_caption_fonts(const std::vector<fs::path>& candidates,
                                const std::vector<fs::path>& fallbacks) {
  CaptionFonts fonts;
  add_existing(candidates, fonts);
  if (!fonts.files.empty()) add_existing(fallbacks, fonts);
  return fonts;
}

std::u32string drawn_characters(std::string_view text) {
  std::u32string drawn;
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(data + pos, static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
    // An invalid sequence gives a negative length; moving on by one byte keeps the loop going and
    // finds the next valid character.
    pos += length > 0 ? static_cast<std::size_t>(length) : 1;
    if (length <= 0 || code_point == ' ') continue;
    const utf8proc_category_t category = utf8proc_category(code_point);
    if (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF) continue;
    drawn += static_cast<char32_t>(code_point);
  }
  return drawn;
}

namespace {

std::u32string missing_from(const FontCoverage& coverage, const std::u32string& characters) {
  std::u32string missing;
  for (char32_t c : characters) {
    // Repeats count once, since font_for_line compares these sizes: a text with the same uncovered
    // letter twice lacks one character, not two.
    if (!coverage.covers(c) && missing.find(c) == std::u32string::npos) missing += c;
  }
  return missing;
}

}  // namespace

LineFont font_for_line(const CaptionFonts& fonts, std::string_view text) {
  const std::u32string characters = drawn_characters(text);
  const std::optional<FontCoverage>& first = fonts.coverage.front();
  if (!first) return {fonts.files.front(), {}};
  LineFont best{fonts.files.front(), missing_from(*first, characters)};
  for (std::size_t i = 1; i < fonts.files.size() && !best.missing.empty(); ++i) {
    const std::optional<FontCoverage>& coverage = fonts.coverage[i];
    if (!coverage) continue;
    std::u32string missing = missing_from(*coverage, characters);
    // Only a strictly smaller count replaces the best, so with 3, 2 and 2 missing the second font
    // stays.
    if (missing.size() < best.missing.size()) best = {fonts.files[i], std::move(missing)};
  }
  return best;
}

}  // namespace marquill
