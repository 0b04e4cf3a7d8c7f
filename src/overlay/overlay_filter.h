#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_size.h"
#include "overlay/font_choice.h"

namespace marquill {

// The caption's sizes: as they stand for frames of at least 1280x720, scaled down with smaller
// frames so that the lines keep apart.
struct CaptionSizes {
  int font = 48;
  int border = 4;
  int margin = 20;  // from the left and right edges
  int row = 60;     // from one line's top to the next, and from the last line's top to the bottom
};
CaptionSizes caption_sizes(const std::optional<FrameSize>& frame);

// The caption's date line for a video without a camera record, whose clock starts at 00:00:00.
inline constexpr std::string_view kUnknownDate = "Unknown Date";

// Makes text safe for a single-quoted option value, as the font path needs it.
std::string escape_filter_text(std::string_view text);

// Makes text that drawtext draws exactly as it is, written between the single quotes of a text
// option in a filter graph.
std::string escape_caption_text(std::string_view text);

// A line of the caption drawn with another font than the first, which lacks some of its
// characters.
struct LineSubstitute {
  std::string line;  // "camera name" or "date"
  std::filesystem::path font;
  bool operator==(const LineSubstitute&) const = default;
};

struct CaptionFilter {
  std::string text;
  std::vector<LineSubstitute> substitutes;
  std::u32string missing;  // characters of the caption that no font has, each once
};

// The three drawtext filters of the caption: camera name, date, and a clock that starts at the
// recording's start and runs with the video. The start is given on the camera's clock as seconds
// since 1970 (read as if that clock were UTC); from 1970 on, the date turns with the clock at
// midnight, and before it the start's date stands. Without a start the date line reads
// kUnknownDate. Each line is drawn with a font that has its characters where the run has one;
// without fonts, FFmpeg's own draws a layout of its own. Given the frame's size, a small frame
// gets a smaller caption.
CaptionFilter build_overlay_filter(const CaptionFonts& fonts, std::string_view cam,
                                   std::optional<std::int64_t> local_start,
                                   const std::optional<FrameSize>& frame = std::nullopt);

// What the log says of a caption's fonts: the font used (or that there is none), each line drawn
// with another, and the characters none has.
std::vector<std::string> caption_font_notes(const CaptionFonts& fonts, const CaptionFilter& filter);

}  // namespace marquill
