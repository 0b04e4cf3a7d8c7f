#include "metadata/ffmpeg_listing.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/text.h"

namespace marquill {

namespace {

std::string_view without_indent(std::string_view line) {
  return line.substr(std::min(line.find_first_not_of(' '), line.size()));
}

// The text after a label up to the first of the ends, or nothing when the label is not there.
std::optional<std::string_view> after(std::string_view line, std::string_view label,
                                      std::string_view ends) {
  const std::size_t at = line.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + label.size());
  return rest.substr(0, rest.find_first_of(ends));
}

// "HH:MM:SS.cc", as FFmpeg writes a duration; nothing for "N/A" or anything else.
std::optional<double> clock_seconds(std::string_view text) {
  const std::size_t first = text.find(':');
  const std::size_t second = text.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  const char* const begin = text.data();
  long long hours = 0, minutes = 0;
  const std::optional<double> seconds = decimal_number(text.substr(second + 1));
  if (std::from_chars(begin, begin + first, hours).ptr != begin + first ||
      std::from_chars(begin + first + 1, begin + second, minutes).ptr != begin + second ||
      !seconds) {
    return std::nullopt;
  }
  return static_cast<double>(hours * 3600 + minutes * 60) + *seconds;
}

// The pixel format of a stream's description, "h264 (High) (avc1 / 0x31637661), yuv420p(tv,
// bt709), 1920x1080 ...": the second entry of the list, whose commas inside brackets do not count.
std::string_view pixel_format_in(std::string_view description) {
  int depth = 0;
  std::size_t entry_start = std::string_view::npos;
  for (std::size_t i = 0; i < description.size(); ++i) {
    const char c = description[i];
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c != ',' || depth != 0) continue;
    if (entry_start != std::string_view::npos) {
      description = description.substr(0, i);
      break;
    }
    entry_start = i + 1;
  }
  if (entry_start == std::string_view::npos) return {};
  const std::string_view entry = without_indent(description.substr(entry_start));
  return entry.substr(0, entry.find('('));
}

// The first "{width}x{height}" entry of a stream's description.
std::optional<FrameSize> frame_size_in(std::string_view description) {
  for (std::size_t at = description.find(", "); at != std::string_view::npos;
       at = description.find(", ", at + 1)) {
    const std::string_view entry = description.substr(at + 2);
    const std::size_t x = entry.find('x');
    if (x == std::string_view::npos) continue;
    const std::optional<int> width = leading_number<int>(entry);
    const std::optional<int> height = leading_number<int>(entry.substr(x + 1));
    if (width && height && entry.substr(0, x).find_first_not_of("0123456789") == entry.npos) {
      return FrameSize{*width, *height};
    }
  }
  return std::nullopt;
}

// FFmpeg's figure for the stream, in its description: "..., 1280x720, 1999 kb/s, 25 fps, ...".
std::optional<double> bit_rate_in(std::string_view video) {
  const std::size_t unit = video.find(" kb/s");
  if (unit == std::string_view::npos) return std::nullopt;
  const std::size_t comma = video.rfind(", ", unit);
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view digits = video.substr(comma + 2, unit - comma - 2);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<int> kilobits = leading_number<int>(digits);
  if (!kilobits || *kilobits <= 0) return std::nullopt;
  return *kilobits * 1000.0;
}

// A quarter turn, as FFmpeg lists it below the stream: "displaymatrix: rotation of -90.00
// degrees" (5.1) or the "rotate: 90" tag (4.1). FFmpeg turns the pictures upright before they
// are filtered.
bool turns_a_quarter(std::string_view entry) {
  std::optional<std::string_view> degrees = after(entry, "displaymatrix: rotation of ", ".");
  if (!degrees && entry.starts_with("rotate ")) degrees = after(entry, ": ", " ");
  if (!degrees) return false;
  if (degrees->starts_with('-')) degrees->remove_prefix(1);
  const std::optional<int> turn = leading_number<int>(*degrees);
  return turn && *turn % 180 == 90;
}

}  // namespace

std::optional<SourceFacts> parse_source_facts(std::string_view ffmpeg_errors,
                                              std::string_view input) {
  // The listing begins on the line after the header "Input #0, {formats}, from '{input}':".
  std::size_t header =
      ffmpeg_errors.starts_with("Input #0,") ? 0 : ffmpeg_errors.find("\nInput #0,");
  if (header == std::string_view::npos) return std::nullopt;
  const std::string named = "from '" + std::string(input) + "':";
  const std::size_t name_at = ffmpeg_errors.find(named, header);
  std::size_t start = name_at == std::string_view::npos ? header + 1 : name_at + named.size();
  start = std::min(ffmpeg_errors.find('\n', start), ffmpeg_errors.size()) + 1;

  SourceFacts facts;
  bool in_first_video = false;
  bool turned = false;
  while (start < ffmpeg_errors.size()) {
    const std::size_t newline = std::min(ffmpeg_errors.find('\n', start), ffmpeg_errors.size());
    std::string_view line = ffmpeg_errors.substr(start, newline - start);
    start = newline + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The listing is indented; the first line that is not ends it.
    if (!line.starts_with(' ')) break;
    const std::string_view entry = without_indent(line);
    if (entry.starts_with("Duration: ")) {
      facts.duration_seconds = clock_seconds(*after(entry, "Duration: ", ","));
    } else if (!entry.starts_with("Stream #0:")) {
      if (in_first_video && facts.frame_size && !turned && turns_a_quarter(entry)) {
        std::swap(facts.frame_size->width, facts.frame_size->height);
        turned = true;
      }
      continue;
    } else if (auto codec = after(entry, ": Audio: ", " ,")) {
      facts.audio_codecs.emplace_back(*codec);
      in_first_video = false;
    } else if (auto video = after(entry, ": Video: ", "");
               video && entry.find("(attached pic)") == std::string_view::npos) {
      in_first_video = !facts.has_video;
      if (in_first_video) {
        facts.sample_format = sample_format_of(pixel_format_in(*video));
        facts.frame_size = frame_size_in(*video);
        facts.video_bits_per_second = bit_rate_in(*video);
      }
      facts.has_video = true;
    } else {
      in_first_video = false;
    }
  }
  return facts;
}

std::vector<std::string> listed_video_codecs(std::string_view ffmpeg_errors) {
  std::vector<std::string> codecs;
  for (std::size_t start = 0; start < ffmpeg_errors.size();) {
    const std::size_t newline = std::min(ffmpeg_errors.find('\n', start), ffmpeg_errors.size());
    const std::string_view entry = without_indent(ffmpeg_errors.substr(start, newline - start));
    start = newline + 1;
    if (!entry.starts_with("Stream #0:")) continue;
    if (auto codec = after(entry, ": Video: ", " ,\r")) codecs.emplace_back(*codec);
  }
  return codecs;
}

}  // namespace marquill
