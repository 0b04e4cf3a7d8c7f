#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mp4/boxes.h"
#include "mp4/mp4_error.h"
#include "mp4/nal_units.h"
#include "platform/expected.h"

// What the movie box says of each track: its kind, its sample description, where its samples
// lie and which part of them is shown.
namespace marquill {

// Where a track's samples lie, as its sample tables give them.
struct SampleTables {
  std::uint32_t uniform_size = 0;  // every sample's size when not 0
  std::uint32_t sample_count = 0;
  Bytes sizes;  // one entry of size_bits per sample when sizes vary
  unsigned size_bits = 32;
  Bytes chunks_to_samples;  // stsc entries of 12 bytes
  Bytes chunk_offsets;      // 4 or 8 bytes a chunk
  unsigned offset_bytes = 4;
  Bytes times;  // stts entries of 8 bytes: a count of samples and their duration
};

// A track as its trak box describes it. Its spans point into the movie box's content it was read
// from, which must outlive it.
struct Track {
  std::uint32_t id = 0;
  bool enabled = false;
  std::string handler;
  std::string entry;                    // the first sample description's format
  std::uint64_t width = 0, height = 0;  // as the sample description gives them, before any turn
  bool quarter_turn = false;            // shown turned by 90 or 270 degrees
  Bytes config;                         // avcC or hvcC
  std::string audio_codec;
  // Its sample description box lists no description, which makes FFmpeg refuse the whole file.
  bool empty_descriptions = false;
  // Its samples can be read only with a key: a protected sample description (encv, enca, or one
  // with a sinf box), or fragments that carry sample encryption (senc).
  bool encrypted = false;
  std::uint64_t timescale = 0;       // of its media, from mdhd
  std::uint64_t media_duration = 0;  // of the samples its tables give, in that timescale
  // Where the first shown sample lies in the media's time, in its timescale: the first edit
  // that shows media. An editor that trims a clip without encoding it again sets it.
  std::optional<std::uint64_t> edit_media_time;
  // How long the edit list shows nothing before the media starts, in the movie's timescale, and
  // how many of its edits show media.
  std::uint64_t empty_edits = 0;
  std::size_t media_edits = 0;
  std::optional<SampleTables> tables;  // nothing when they are damaged
};

// A recording holds a few tracks; a movie box that describes more is not one to follow.
inline constexpr std::size_t kMostTracks = 256;

// The boxes of a movie box that tell of its tracks (mvhd, trak, mvex, cmov), read whole and in
// order, without the others: free space, metadata and boxes of unknown kinds, of which a movie
// box may hold millions that every later look into it would walk. An error (Mp4Error::unfollowed)
// when they come to more than most_bytes or cannot be read.
Expected<std::vector<std::uint8_t>> read_movie_essentials(const ReadAt& read_at, const Box& moov,
                                                          std::uint64_t most_bytes);

// The tracks of a movie box's content, in order; nothing when there are more than kMostTracks.
std::optional<std::vector<Track>> read_tracks(Bytes moov);

// Whether a handler names a video track.
inline bool is_video_handler(std::string_view handler) {
  return handler == "vide";
}

inline bool is_video(const Track& track) {
  return is_video_handler(track.handler);
}

// The kind of track a handler box's content names.
std::string handler_of(Bytes hdlr);

// The movie header's timescale and duration; nothing when it is damaged. The duration is
// nothing when the header leaves it unknown (all ones).
struct MovieHeader {
  std::uint64_t timescale = 0;
  std::optional<std::uint64_t> duration;
};
std::optional<MovieHeader> read_movie_header(Bytes mvhd);

// The movie's length from its header, or from mehd when a fragmented file leaves the header's
// at 0; nothing when neither gives it.
std::optional<double> movie_duration(Bytes moov);

// A video track that FFmpeg may encode, with what decides FFmpeg's choice.
struct VideoCandidate {
  const Track* track = nullptr;
  std::uint64_t width = 0, height = 0;  // as the stream's parameter sets give them
  bool has_samples = false;
};

// The video track that FFmpeg encodes when no stream is named: one with samples before one
// without, then an enabled track, then the largest picture; the first of equals. Nothing when
// there are no candidates.
const Track* encoded_video(const std::vector<VideoCandidate>& candidates);

// FFmpeg's name for a video sample description's format.
std::string video_codec_name(std::string_view format);

// Why FFmpeg can neither copy nor decode a sound track, or nothing when it can: it has no sample
// description, it is encrypted, or its format is one FFmpeg does not know.
std::optional<std::string> sound_problem(const Track& track);

}  // namespace marquill
