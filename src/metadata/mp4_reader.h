#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "metadata/sei_parser.h"
#include "metadata/source_facts.h"
#include "mp4/boxes.h"
#include "mp4/mp4_error.h"
#include "platform/expected.h"

namespace marquill {

// The boxes of the movie box that tell of its tracks hold every table the reader needs and are
// read into memory whole; a day of 60 fps video with audio needs about 60 MiB of tables. Larger
// ones are left to FFmpeg.
inline constexpr std::uint64_t kMaxMovieBoxBytes = 256ull << 20;

struct Mp4Reading {
  enum class Outcome {
    read,         // the video track was read to its record or to its end, and the facts are known
    not_a_video,  // an MP4 or MOV file without a movie box or without a video track
    unreadable,   // not an MP4 or MOV file this reader follows whole; FFmpeg may do better
  };
  Outcome outcome = Outcome::unreadable;
  std::string track;  // for read: the track read, such as "H.264 in avc1, track 1"
  // Otherwise why: for not_a_video, Mp4Error::no_movie_box or no_video_track; for unreadable,
  // Mp4Error::not_mp4 or, told in its text, unfollowed.
  Error error;
  std::optional<SeiInfo> record;
  PayloadReading payload_reading = PayloadReading::as_stored;  // how record's payload was read
  VideoCodec codec = VideoCodec::h264;                         // for read: the video track's
  SourceFacts facts;
  std::size_t samples_read = 0;
  // How long after the first stored frame the first shown one was filmed, when an edit list
  // skips the start of the video track; known whenever the movie box was read.
  std::optional<double> shown_from_seconds;
  // Known whenever the movie box was read, also when the video could not be followed: FFmpeg's
  // name for the codec of the video it encodes, whether that video is encrypted, whether FFmpeg
  // refuses the file, how many edits
  // of its edit list show media, and for each sound track in order why FFmpeg can neither copy
  // nor decode it (empty when it can).
  std::string video_codec;
  bool encrypted = false;
  bool ffmpeg_refuses = false;  // a track's sample description box lists none, of any kind
  std::size_t media_edits = 0;
  std::vector<std::string> sound_problems;
};

// Reads a file of that many bytes through read_at: the box headers, the movie box, and the
// video track's samples from the first on, until a camera record turns up or the samples end.
Mp4Reading read_mp4(std::uint64_t size, const ReadAt& read_at);

Mp4Reading read_mp4_file(const std::filesystem::path& file);

// The whole seconds that the reading's edit list skips at the start of the video, by which the
// caption's clock starts later than the record says; nothing for less than a second.
std::optional<std::int64_t> skipped_seconds(const Mp4Reading& reading);

}  // namespace marquill
