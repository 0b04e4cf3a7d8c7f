#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "overlay/font_coverage.h"

// Any bytes, read as a font: the reader never reads past them, and what it finds is a set of
// sorted, separate ranges of valid code points that answers lookups consistently.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<marquill::FontCoverage> coverage =
      marquill::read_font_coverage(std::span<const std::uint8_t>(data, size));
  if (!coverage) return 0;
  const auto& ranges = coverage->ranges();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first > ranges[i].last || ranges[i].last > 0x10FFFF) std::abort();
    if (i > 0 && ranges[i].first <= ranges[i - 1].last + 1) std::abort();
    if (!coverage->covers(ranges[i].first) || !coverage->covers(ranges[i].last)) std::abort();
    if (ranges[i].first > 0 && (i == 0 || ranges[i - 1].last + 1 < ranges[i].first) &&
        coverage->covers(ranges[i].first - 1)) {
      std::abort();
    }
  }
  return 0;
}
