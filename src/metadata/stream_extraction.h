#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "metadata/ffmpeg_extraction.h"
#include "metadata/mp4_reader.h"
#include "mp4/boxes.h"

namespace marquill {

// A source the caller holds open: FFmpeg is given ffmpeg_input for it (such as "file:/dev/fd/3",
// with the file handed on in the extraction's setup), and its size bytes are read through read_at.
struct OpenSource {
  std::string ffmpeg_input;
  std::uint64_t size = 0;
  ReadAt read_at;
};

// Reads the camera's metadata and the source's facts straight from the MP4 or MOV boxes. A file
// that this cannot follow, and one whose boxes hold no record, go to FFmpeg, so that no layout
// the boxes are misread in can end without the record FFmpeg's stream holds. With an edit list
// that skips the start of the video, the record is moved on to when the first shown frame was
// filmed.
SourceReading extract_sei_info(const ExtractionSetup& setup, const OpenSource& source);

// The same for a source whose boxes the caller has read already, which FFmpeg is given as
// ffmpeg_input.
SourceReading extract_sei_info(const ExtractionSetup& setup, const Mp4Reading& boxes,
                               const std::string& ffmpeg_input);

// The same for the file at a path, opened by name.
SourceReading extract_sei_info(const ExtractionSetup& setup, const std::filesystem::path& video);

}  // namespace marquill
