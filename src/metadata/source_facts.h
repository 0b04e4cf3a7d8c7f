#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marquill {

// What FFmpeg reports about a source when it opens it: the kinds of its streams and its length.
struct SourceFacts {
  bool has_video = false;                 // a picture stream, not counting cover art
  std::vector<std::string> audio_codecs;  // FFmpeg's codec name of each audio stream, in order
  std::optional<double> duration_seconds;

  bool operator==(const SourceFacts&) const = default;
};

// Reads the listing of input #0 that FFmpeg writes to standard error. Nothing when FFmpeg did
// not get as far as listing it (a file it cannot read, or no FFmpeg at all).
std::optional<SourceFacts> parse_source_facts(std::string_view ffmpeg_errors);

// FFmpeg's codec name of each video stream in that listing, cover art among them, in order.
std::vector<std::string> listed_video_codecs(std::string_view ffmpeg_errors);

}  // namespace marquill
