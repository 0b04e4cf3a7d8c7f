#include <gtest/gtest.h>

#include <fstream>

#include "overlay/overlay_filter.h"
#include "test_support.h"
#include "windows_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;

// Every Windows has Arial; Wine's prefix gets a stand-in file at the same place.
TEST(OverlayWindows, ArialIsFoundAndItsDriveColonEscaped) {
  const std::vector<fs::path> fonts = font_candidates(host_os());
  ASSERT_FALSE(fonts.empty());
  ASSERT_EQ(fonts.front(), fs::path("C:/Windows/Fonts/arial.ttf"));
  if (testing::under_wine() && !fs::exists(fonts.front())) std::ofstream(fonts.front()) << "font";
  testing::CapturedLog captured;
  const std::string filter =
      build_overlay_filter({captured.target, fonts}, "Dock", "x", "00:00:00");
  EXPECT_TRUE(captured.has("Using font: C:/Windows/Fonts/arial.ttf"));
  EXPECT_NE(filter.find("fontfile='C\\:/Windows/Fonts/arial.ttf'"), std::string::npos) << filter;
  EXPECT_EQ(filter.find("C:/"), std::string::npos) << filter;
}

}  // namespace
}  // namespace marquill
