#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "mp4/boxes.h"
#include "metadata/sei_parser.h"
#include "metadata/source_facts.h"

namespace marquill {

// The movie box holds every table the reader needs and is read into memory whole. A day of
// 60 fps video with audio needs about 60 MiB of tables; a larger one is left to FFmpeg.
inline constexpr std::uint64_t kMaxMovieBoxBytes = 128ull << 20;

// Cameras repeat their record at least once a keyframe interval, and a recording starts on a
// keyframe, so a record that is anywhere is within the first interval. The longest interval that
// cameras offer ("smart" codec modes) is about 400 frames; 1000 samples cover that two and a half
// times over before the reader decides that the video carries no record.
inline constexpr std::size_t kMaxSamplesWithoutRecord = 1000;

// A day of one-second fragments is about 173,000 top-level boxes; a walk over the top level
// stops after this many, so that a file of tiny boxes cannot keep it reading.
inline constexpr std::size_t kMaxTopLevelBoxes = 1 << 20;

// A user-data message of a camera is tens of bytes; a larger SEI unit is not read.
inline constexpr std::uint64_t kMaxSeiUnitBytes = 1 << 20;

struct Mp4Reading {
  enum class Outcome {
    read,         // the video track's record, if any, and the facts are known
    not_a_video,  // an MP4 or MOV file without a movie box or without a video track
    unreadable,   // not an MP4 or MOV file this reader can follow; FFmpeg may do better
  };
  Outcome outcome = Outcome::unreadable;
  std::string detail;  // for read: the track read; otherwise why
  std::optional<SeiInfo> record;
  PayloadReading payload_reading = PayloadReading::as_stored;  // how record's payload was read
  VideoCodec codec = VideoCodec::h264;                         // for read: the video track's
  SourceFacts facts;
  std::size_t samples_read = 0;
};

// Reads a file of that many bytes through read_at: the box headers, the movie box, and the
// video track's samples from the first on, until a camera record turns up or the cap is reached.
Mp4Reading read_mp4(std::uint64_t size, const ReadAt& read_at);

Mp4Reading read_mp4_file(const std::filesystem::path& file);

}  // namespace marquill
