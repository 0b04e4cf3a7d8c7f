#include "overlay/overlay_filter.h"

#include <charconv>
#include <optional>

#include "platform/paths.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStyle = "fontsize=48:fontcolor=white:borderw=4:bordercolor=black";

std::optional<long long> whole_number(std::string_view digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string clock_expression(long long seconds) {
  const std::string s = std::to_string(seconds);
  return "%{eif\\:mod(trunc((" + s + "+t)/3600)\\,24)\\:d\\:2}\\:%{eif\\:mod(trunc((" + s +
         "+t)/60)\\,60)\\:d\\:2}\\:%{eif\\:mod(trunc(" + s + "+t)\\,60)\\:d\\:2}";
}

// FFmpeg turns the frame's time, moved by the start, into a date, so the date follows the clock
// past midnight. A start before 1970 keeps its text: the C runtime of Windows turns no negative
// time into a date, and FFmpeg then draws nothing or rubbish.
std::string date_text(std::string_view date, std::optional<std::int64_t> local_start) {
  if (!local_start || *local_start < 0) return escape_caption_text(date);
  return "%{pts\\:gmtime\\:" + std::to_string(*local_start) + "\\:%m-%d-%Y}";
}

std::optional<fs::path> first_existing(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code ignored;
    if (fs::exists(candidate, ignored)) return candidate;
  }
  return std::nullopt;
}

std::string drawtext(std::string_view font, std::string_view position, std::string_view text) {
  std::string filter = "drawtext=";
  if (!font.empty()) filter += "fontfile='" + std::string(font) + "':";
  filter += kStyle;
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

std::vector<fs::path> font_candidates(Os os) {
  switch (os) {
    case Os::windows:
      return {"C:/Windows/Fonts/arial.ttf", "C:/Windows/Fonts/Arial.ttf",
              "C:/Windows/Fonts/calibri.ttf"};
    case Os::macos:
      return {"/System/Library/Fonts/Supplemental/Arial.ttf", "/System/Library/Fonts/Helvetica.ttc",
              "/System/Library/Fonts/SFNSText.ttf", "/Library/Fonts/Arial.ttf"};
    case Os::gnu_linux:
      break;
  }
  return {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
          "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
}

long long start_seconds(std::string_view time) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t colon = time.find(':', start);
    parts.push_back(time.substr(start, colon - std::min(colon, start)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3) return 0;
  long long seconds = 0;
  for (long long unit = 3600; std::string_view part : parts) {
    std::optional<long long> value = whole_number(part);
    if (!value) return 0;
    seconds += *value * unit;
    unit /= 60;
  }
  return seconds;
}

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

std::string build_overlay_filter(const OverlaySetup& setup, std::string_view cam,
                                 std::string_view date, std::string_view time,
                                 std::optional<std::int64_t> local_start) {
  const long long seconds = start_seconds(time);
  std::optional<fs::path> font = first_existing(setup.font_candidates);
  if (font) log(setup.log, "Using font: " + path_to_utf8(*font));
  const std::string name = escape_caption_text(cam);
  const std::string day = date_text(date, local_start);
  const std::string clock = clock_expression(seconds);
  if (!font) {
    log(setup.log, "WARNING: No standard font found, using FFmpeg default");
    return drawtext("", "x=20:y=main_h-180", name) + "," + drawtext("", "x=20:y=main_h-120", day) +
           "," + drawtext("", "x=20:y=main_h-60", clock);
  }
  const std::string font_value = escape_filter_text(path_to_utf8(*font));
  return drawtext(font_value, "x=20:y=h-60", name) + "," +
         drawtext(font_value, "x=(w-text_w-20):y=h-120", day) + "," +
         drawtext(font_value, "x=(w-text_w-20):y=h-60", clock);
}

}  // namespace marquill
