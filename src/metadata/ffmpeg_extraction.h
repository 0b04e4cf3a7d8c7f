#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "metadata/sei_parser.h"
#include "metadata/source_facts.h"

namespace marquill {

struct ExtractionSetup {
  std::filesystem::path ffmpeg;
  const LogTarget& log;
  // How long an FFmpeg run may take to show that the video is of the codec it tries.
  std::chrono::milliseconds probe_time_limit{std::chrono::seconds(15)};
  // The files held open that FFmpeg reaches the video through (ChildOptions::handed).
  std::vector<std::intptr_t> handed{};
};

// What reading a video's stream gives: the first camera metadata record in it, and what is known
// of the source on the way.
struct SourceReading {
  enum class Route { mp4_boxes, ffmpeg };

  std::optional<SeiInfo> record{};
  std::optional<SourceFacts> facts{};
  // Why a file without a video stream has none, when there is more to say than that: a file
  // without a movie box is most often a recording cut off before it was finished.
  std::string no_video_reason{};
  Route route = Route::mp4_boxes;     // the route that gave the record, or the last one tried
  std::optional<VideoCodec> codec{};  // the stream's, once the boxes or an FFmpeg run showed it
  PayloadReading payload_reading = PayloadReading::as_stored;  // how record's payload was read
  std::size_t samples_read = 0;                                // through the boxes
  std::size_t blocks_read = 0;                                 // through FFmpeg
};

// Has FFmpeg copy the video stream out in start-code form, as H.264 and, when that gives no
// stream and FFmpeg's listing of the source leaves HEVC possible, as HEVC, and scans it for the
// camera's metadata. The run that shows the codec is read on to the stream's end rather than
// started again. A file that FFmpeg cannot list has no video stream, for all it can tell.
// video is FFmpeg's name for the input (ffmpeg_path_input(), or ffmpeg_file_input() of
// OpenFile::name_for_child(0) for a file held open and handed on in the setup).
SourceReading extract_through_ffmpeg(const ExtractionSetup& setup, const std::string& video);

// The same for the file at a path, opened by FFmpeg by name.
SourceReading extract_through_ffmpeg(const ExtractionSetup& setup,
                                     const std::filesystem::path& video);

}  // namespace marquill
