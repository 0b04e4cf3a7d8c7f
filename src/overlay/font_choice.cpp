#include "overlay/font_choice.h"

#include <utf8proc.h>

namespace marquill {

const std::optional<FontCoverage>& CoverageCache::of(const std::filesystem::path& font) {
  auto found = read_.find(font);
  if (found == read_.end()) found = read_.emplace(font, read_font_coverage(font)).first;
  return found->second;
}

std::u32string drawn_characters(std::string_view text) {
  std::u32string drawn;
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(data + pos, static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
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
    if (!coverage.covers(c) && missing.find(c) == std::u32string::npos) missing += c;
  }
  return missing;
}

}  // namespace

LineFont font_for_line(const std::vector<std::filesystem::path>& fonts, std::string_view text,
                       CoverageCache& cache) {
  const std::u32string characters = drawn_characters(text);
  const std::optional<FontCoverage>& first = cache.of(fonts.front());
  if (!first) return {fonts.front(), {}};
  LineFont best{fonts.front(), missing_from(*first, characters)};
  for (std::size_t i = 1; i < fonts.size() && !best.missing.empty(); ++i) {
    const std::optional<FontCoverage>& coverage = cache.of(fonts[i]);
    if (!coverage) continue;
    std::u32string missing = missing_from(*coverage, characters);
    if (missing.size() < best.missing.size()) best = {fonts[i], std::move(missing)};
  }
  return best;
}

}  // namespace marquill
