#include "metadata/source_facts.h"

#include <charconv>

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
  const char* const end = text.data() + text.size();
  long long hours = 0, minutes = 0;
  double seconds = 0;
  if (std::from_chars(begin, begin + first, hours).ptr != begin + first ||
      std::from_chars(begin + first + 1, begin + second, minutes).ptr != begin + second ||
      std::from_chars(begin + second + 1, end, seconds, std::chars_format::fixed).ptr != end) {
    return std::nullopt;
  }
  return static_cast<double>(hours * 3600 + minutes * 60) + seconds;
}

}  // namespace

std::optional<SourceFacts> parse_source_facts(std::string_view ffmpeg_errors) {
  std::optional<SourceFacts> facts;
  for (std::size_t start = 0; start < ffmpeg_errors.size();) {
    const std::size_t newline = std::min(ffmpeg_errors.find('\n', start), ffmpeg_errors.size());
    std::string_view line = ffmpeg_errors.substr(start, newline - start);
    start = newline + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!facts) {
      if (line.starts_with("Input #0,")) facts.emplace();
      continue;
    }
    // The listing is indented; the first line that is not ends it.
    if (!line.starts_with(' ')) break;
    const std::string_view entry = without_indent(line);
    if (entry.starts_with("Duration: ")) {
      facts->duration_seconds = clock_seconds(*after(entry, "Duration: ", ","));
    } else if (!entry.starts_with("Stream #0:")) {
      continue;
    } else if (auto codec = after(entry, ": Audio: ", " ,")) {
      facts->audio_codecs.emplace_back(*codec);
    } else if (entry.find(": Video: ") != std::string_view::npos &&
               entry.find("(attached pic)") == std::string_view::npos) {
      facts->has_video = true;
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
