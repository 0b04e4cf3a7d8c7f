#include "overlay/overlay_filter.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/calendar.h"
#include "core/iso8601.h"
#include "core/utf8_text.h"
#include "platform/paths.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

std::string clock_expression(long long seconds) {
  const std::string s = std::to_string(seconds);
  return "%{eif\\:mod(trunc((" + s + "+t)/3600)\\,24)\\:d\\:2}\\:%{eif\\:mod(trunc((" + s +
         "+t)/60)\\,60)\\:d\\:2}\\:%{eif\\:mod(trunc(" + s + "+t)\\,60)\\:d\\:2}";
}

// The date line as it stands at the start, before FFmpeg moves it on.
std::string start_date(std::optional<std::int64_t> local_start) {
  return local_start ? month_day_year(*local_start) : std::string(kUnknownDate);
}

// FFmpeg turns the frame's time, moved by the start, into a date, so the date follows the clock
// past midnight. A start before 1970 keeps its date: the C runtime of Windows turns no negative
// time into a date, and FFmpeg then draws nothing or rubbish.
std::string date_text(std::optional<std::int64_t> local_start) {
  if (!local_start || *local_start < 0) return escape_caption_text(start_date(local_start));
  return "%{pts\\:gmtime\\:" + std::to_string(*local_start) + "\\:%m-%d-%Y}";
}

// The seconds since the camera's midnight at which the clock starts.
long long start_of_clock(std::optional<std::int64_t> local_start) {
  if (!local_start) return 0;
  const CalendarParts parts = calendar_parts(*local_start);
  return parts.hours * 3600LL + parts.minutes * 60LL + parts.seconds;
}

std::string style(const CaptionSizes& sizes) {
  return "fontsize=" + std::to_string(sizes.font) +
         ":fontcolor=white:borderw=" + std::to_string(sizes.border) + ":bordercolor=black";
}

std::string drawtext(std::string_view font, const CaptionSizes& sizes, std::string_view position,
                     std::string_view text) {
  std::string filter = "drawtext=";
  if (!font.empty()) filter += "fontfile='" + std::string(font) + "':";
  filter += style(sizes);
  filter += ":";
  filter += position;
  filter += ":text='";
  filter += text;
  filter += "'";
  return filter;
}

// Puts a backslash before every character of text that is in specials.
std::string backslash_escape(std::string_view text, std::string_view specials) {
  std::string escaped;
  escaped.reserve(text.size() * 2);
  for (char c : text) {
    if (specials.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Inside single quotes the filter graph takes everything as it stands but a quote, which has
// to close the quotes, come escaped, and open them again.
std::string quote_for_graph(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted;
}

}  // namespace

std::string escape_filter_text(std::string_view text) {
  return quote_for_graph(backslash_escape(text, "\\:"));
}

// FFmpeg reads a caption three times: drawtext expands \ and %, the option list takes \, ' and
// : and trims white space at the ends, and the filter graph takes the single quotes around it.
// Each reading gets its own escaping, innermost first.
std::string escape_caption_text(std::string_view text) {
  const std::string for_drawtext = backslash_escape(text, "\\%");
  const std::string_view white = " \t\r\n";
  const std::size_t first_kept =
      std::min(for_drawtext.find_first_not_of(white), for_drawtext.size());
  const std::size_t last_kept = for_drawtext.find_last_not_of(white);
  std::string for_options;
  for (std::size_t i = 0; i < for_drawtext.size(); ++i) {
    const char c = for_drawtext[i];
    const bool at_an_end = i < first_kept || i > last_kept;
    if (c == '\\' || c == '\'' || c == ':' || (at_an_end && white.find(c) != white.npos)) {
      for_options += '\\';
    }
    for_options += c;
  }
  return quote_for_graph(for_options);
}

CaptionSizes caption_sizes(const std::optional<FrameSize>& frame) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return {};
  const double scale = std::min({1.0, frame->width / 1280.0, frame->height / 720.0});
  const auto scaled = [scale](int size) {
    return std::max(1, static_cast<int>(std::lround(size * scale)));
  };
  return {scaled(48), scaled(4), scaled(20), scaled(60)};
}

namespace {

std::string code_point_list(const std::u32string& characters) {
  std::string list;
  for (char32_t c : characters) {
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(c));
    utf8proc_uint8_t bytes[4];
    const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
    if (!list.empty()) list += ", ";
    list += number;
    list += " (" +
            shown_safely({reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)}) +
            ")";
  }
  return list;
}

// The font of a line; noted when it is not the first choice.
fs::path line_font(const CaptionFonts& fonts, std::string_view line, std::string_view text,
                   CaptionFilter& filter) {
  LineFont chosen = font_for_line(fonts, text);
  if (chosen.font != fonts.files.front()) {
    filter.substitutes.push_back({std::string(line), chosen.font});
  }
  for (char32_t c : chosen.missing) {
    if (filter.missing.find(c) == std::u32string::npos) filter.missing += c;
  }
  return chosen.font;
}

std::string row(const char* from, int rows, const CaptionSizes& sizes) {
  return std::string(from) + "-" + std::to_string(rows * sizes.row);
}

}  // namespace

CaptionFilter build_overlay_filter(const CaptionFonts& fonts, std::string_view cam,
                                   std::optional<std::int64_t> local_start,
                                   const std::optional<FrameSize>& frame) {
  const CaptionSizes sizes = caption_sizes(frame);
  const std::string name = escape_caption_text(cam);
  const std::string day = date_text(local_start);
  const std::string clock = clock_expression(start_of_clock(local_start));
  const std::string left = "x=" + std::to_string(sizes.margin);
  CaptionFilter filter;
  if (fonts.files.empty()) {
    filter.text = drawtext("", sizes, left + ":y=" + row("main_h", 3, sizes), name) + "," +
                  drawtext("", sizes, left + ":y=" + row("main_h", 2, sizes), day) + "," +
                  drawtext("", sizes, left + ":y=" + row("main_h", 1, sizes), clock);
    return filter;
  }
  const fs::path name_font = line_font(fonts, "camera name", cam, filter);
  const fs::path date_font = line_font(fonts, "date", start_date(local_start), filter);
  const auto font_value = [](const fs::path& font) {
    return escape_filter_text(path_to_utf8(font));
  };
  const std::string right = "x=(w-text_w-" + std::to_string(sizes.margin) + ")";
  filter.text =
      drawtext(font_value(name_font), sizes, left + ":y=" + row("h", 1, sizes), name) + "," +
      drawtext(font_value(date_font), sizes, right + ":y=" + row("h", 2, sizes), day) + "," +
      drawtext(font_value(fonts.files.front()), sizes, right + ":y=" + row("h", 1, sizes), clock);
  return filter;
}

std::vector<std::string> caption_font_notes(const CaptionFonts& fonts,
                                            const CaptionFilter& filter) {
  if (fonts.files.empty()) return {"WARNING: No standard font found, using FFmpeg default"};
  std::vector<std::string> notes = {"Using font: " + path_to_utf8(fonts.files.front())};
  for (const LineSubstitute& substitute : filter.substitutes) {
    notes.push_back("Using font " + path_to_utf8(substitute.font) + " for the " + substitute.line +
                    ": " + path_to_utf8(fonts.files.front().filename()) +
                    " has no glyphs for some of its characters");
  }
  if (!filter.missing.empty()) {
    notes.push_back("WARNING: No installed font has " + code_point_list(filter.missing) +
                    "; the rest of the caption is drawn without them");
  }
  return notes;
}

}  // namespace marquill
