#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_size.h"
#include "core/log.h"
#include "platform/os.h"

namespace marquill {

// The font files tried for the caption on each system, in order of preference.
std::vector<std::filesystem::path> font_candidates(Os os);

// Fonts that ship with each system and draw the scripts the first choice may lack: CJK, Arabic,
// and one of broad coverage.
std::vector<std::filesystem::path> fallback_fonts(Os os);

struct OverlaySetup {
  const LogTarget& log;
  std::vector<std::filesystem::path> font_candidates;
  // Tried after the other candidates for a line that the chosen font cannot draw whole.
  std::vector<std::filesystem::path> fallback_fonts = {};
};

// The caption's sizes: as they stand for frames of at least 1280x720, scaled down with smaller
// frames so that the lines keep apart.
struct CaptionSizes {
  int font = 48;
  int border = 4;
  int margin = 20;  // from the left and right edges
  int row = 60;     // from one line's top to the next, and from the last line's top to the bottom
};
CaptionSizes caption_sizes(const std::optional<FrameSize>& frame);

// The seconds since midnight of an "HH:MM:SS" text; 0 for anything else.
long long start_seconds(std::string_view time);

// Makes text safe for a single-quoted option value, as the font path needs it.
std::string escape_filter_text(std::string_view text);

// Makes text that drawtext draws exactly as it is, written between the single quotes of a text
// option in a filter graph.
std::string escape_caption_text(std::string_view text);

// The three drawtext filters of the caption: camera name, date, and a clock that starts at the
// recording's start time and runs with the video. Given the start on the camera's clock as
// seconds since 1970 (read as if that clock were UTC), the date turns with the clock at
// midnight; otherwise the date text stands as it is. Each line is drawn with a font that has its
// characters where one is installed. Given the frame's size, a small frame gets a smaller
// caption.
std::string build_overlay_filter(const OverlaySetup& setup, std::string_view cam,
                                 std::string_view date, std::string_view time,
                                 std::optional<std::int64_t> local_start = std::nullopt,
                                 const std::optional<FrameSize>& frame = std::nullopt);

}  // namespace marquill
