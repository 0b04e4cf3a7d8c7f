#pragma once

#include <filesystem>

#include "metadata/ffmpeg_extraction.h"

namespace marquill {

// Reads the camera's metadata and the source's facts straight from the MP4 or MOV boxes. A file
// that this cannot follow, and one whose boxes hold no record, go to FFmpeg, so that no layout
// the boxes are misread in can end without the record FFmpeg's stream holds. With an edit list
// that skips the start of the video, the record is moved on to when the first shown frame was
// filmed.
SourceReading extract_sei_info(const ExtractionSetup& setup, const std::filesystem::path& video);

}  // namespace marquill
