#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "platform/os.h"

namespace marquill {

// The font files tried for the caption on each system, in order of preference.
std::vector<std::filesystem::path> font_candidates(Os os);

struct OverlaySetup {
  const LogTarget& log;
  std::vector<std::filesystem::path> font_candidates;
};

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
// midnight; otherwise the date text stands as it is.
std::string build_overlay_filter(const OverlaySetup& setup, std::string_view cam,
                                 std::string_view date, std::string_view time,
                                 std::optional<std::int64_t> local_start = std::nullopt);

}  // namespace marquill
