/*
 * Judges whether a source is complete and widely playable, and turns pixel format names into bit
 * depth and chroma. sample_format_of tries one family of names after another, and the first whose
 * prefix fits decides: a yuv name that planar_yuv cannot read gives nothing rather than trying the
 * tables.
 */
#include "metadata/source_facts.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.h"

namespace marquill {

namespace {

// "420p10le" and the like: the subsampling digits, "p", then the bit depth when it is not 8.
std::optional<SampleFormat> planar_yuv(std::string_view layout) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kChroma = {{
      {"420", "4:2:0"},
      {"422", "4:2:2"},
      {"444", "4:4:4"},
      {"440", "4:4:0"},
      {"411", "4:1:1"},
      {"410", "4:1:0"},
  }};
  for (const auto& [digits, chroma] : kChroma) {
    // The three digits matched, so substr(3, 1) is in range; for a bare "420" it is empty and
    // fails the test.
    if (!layout.starts_with(digits) || layout.substr(3, 1) != "p") continue;
    return SampleFormat{leading_number<int>(layout.substr(4)).value_or(8), std::string(chroma)};
  }
  return std::nullopt;
}

}  // namespace

bool is_unfinished(const SourceFacts& facts) {
  if (!facts.held_seconds) return false;
  const double declared = facts.duration_seconds.value_or(0);
  // The shortfall must exceed the larger limit: 1 second up to 20 declared, 5 % beyond. With 100
  // declared, 96 held passes and 94 is unfinished. An unknown duration counts as 0, leaving
  // cut_short to decide.
  return facts.cut_short || declared - *facts.held_seconds > std::max(1.0, 0.05 * declared);
}

bool plays_everywhere(const SampleFormat& format) {
  return format.bit_depth == 8 && format.chroma == "4:2:0";
}

std::string describe(const SampleFormat& format) {
  return std::to_string(format.bit_depth) + "-bit " + format.chroma;
}

std::optional<SampleFormat> sample_format_of(std::string_view name) {
  // The longer prefixes go first: "yuv" would also match "yuvj420p" and leave "j420p", which
  // planar_yuv rejects.
  for (std::string_view prefix : {"yuvj", "yuva", "yuv"}) {
    if (name.starts_with(prefix)) return planar_yuv(name.substr(prefix.size()));
  }
  static const std::array<std::pair<std::string_view, SampleFormat>, 14> kPacked = {{
      {"nv12", {8, "4:2:0"}},
      {"nv21", {8, "4:2:0"}},
      {"nv16", {8, "4:2:2"}},
      {"nv24", {8, "4:4:4"}},
      {"yuyv422", {8, "4:2:2"}},
      {"uyvy422", {8, "4:2:2"}},
      {"p010", {10, "4:2:0"}},
      {"p016", {16, "4:2:0"}},
      {"p210", {10, "4:2:2"}},
      {"p410", {10, "4:4:4"}},
      {"nv20", {10, "4:2:2"}},
      {"y210", {10, "4:2:2"}},
      {"pal8", {8, "rgb"}},
      {"rgb48", {16, "rgb"}},
  }};
  // Matching by prefix lets "p010le" and "p010be" share one entry.
  for (const auto& [prefix, format] : kPacked) {
    if (name.starts_with(prefix)) return format;
  }
  if (name.starts_with("gray")) {
    return SampleFormat{leading_number<int>(name.substr(4)).value_or(8), "4:0:0"};
  }
  if (name.starts_with("gbrp"))
    return SampleFormat{leading_number<int>(name.substr(4)).value_or(8), "rgb"};
  // Compared whole, since as a prefix "rgba" would also take the 16-bit "rgba64le".
  for (std::string_view packed :
       {"rgb24", "bgr24", "rgba", "bgra", "argb", "abgr", "rgb0", "bgr0", "0rgb", "0bgr"}) {
    if (name == packed) return SampleFormat{8, "rgb"};
  }
  return std::nullopt;
}

}  // namespace marquill
