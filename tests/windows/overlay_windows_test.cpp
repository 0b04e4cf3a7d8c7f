/*
 * Looks up the caption fonts from the host's own list and builds the overlay filter text from
 * them, to check how a drive letter's colon comes out in it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "overlay/overlay_filter.h"
#include "platform/host_conventions.h"
#include "test_support.h"
#include "windows_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;

// Every Windows has Arial; Wine's prefix gets a stand-in file at the same place.
TEST(OverlayWindows, ArialIsFoundAndItsDriveColonEscaped) {
  const std::vector<fs::path> fonts = host_conventions(host_os()).fonts;
  ASSERT_FALSE(fonts.empty());
  ASSERT_EQ(fonts.front(), fs::path("C:/Windows/Fonts/arial.ttf"));
  // Creates the file only under Wine and only when missing, so a real font is never overwritten.
  if (testing::under_wine() && !fs::exists(fonts.front())) std::ofstream(fonts.front()) << "font";
  const CaptionFonts found = find_caption_fonts(fonts, {});
  const std::string filter = build_overlay_filter(found, "Dock", std::nullopt).text;
  ASSERT_FALSE(found.files.empty());
  EXPECT_EQ(found.files.front(), fs::path("C:/Windows/Fonts/arial.ttf"));
  // In the filter text this reads C\:/Windows, since FFmpeg takes a bare colon as the end of an
  // option's value.
  EXPECT_NE(filter.find("fontfile='C\\:/Windows/Fonts/arial.ttf'"), std::string::npos) << filter;
  EXPECT_EQ(filter.find("C:/"), std::string::npos) << filter;
}

}  // namespace
}  // namespace marquill
