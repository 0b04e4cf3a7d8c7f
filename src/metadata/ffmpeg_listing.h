#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/source_facts.h"

// Reading what FFmpeg lists of its input on standard error.
namespace marquill {

// Reads the listing of input #0 that FFmpeg writes to standard error, where input is the name
// FFmpeg was given for it: the listing is found after that name, so that no character of the
// name (a line break among them) can cut it short or add to it. Nothing when FFmpeg did not get
// as far as listing it (a file it cannot read, or no FFmpeg at all).
std::optional<SourceFacts> parse_source_facts(std::string_view ffmpeg_errors,
                                              std::string_view input);

// FFmpeg's codec name of each video stream in that listing, cover art among them, in order.
std::vector<std::string> listed_video_codecs(std::string_view ffmpeg_errors);

}  // namespace marquill
