#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mp4_boxes.h"

// What the movie box says of each track: its kind, its sample description and where its samples
// lie.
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
  std::uint64_t width = 0, height = 0;  // as stored, before any turn
  bool quarter_turn = false;            // shown turned by 90 or 270 degrees
  Bytes config;                         // avcC or hvcC
  std::string audio_codec;
  std::uint64_t timescale = 0;         // of its media, from mdhd
  std::optional<SampleTables> tables;  // nothing when they are damaged
};

// The tracks of a movie box's content, in order.
std::vector<Track> read_tracks(Bytes moov);

// The movie's length from its header, or from mehd when a fragmented file leaves the header's
// at 0; nothing when neither gives it.
std::optional<double> movie_duration(Bytes moov);

// The video track that FFmpeg encodes when no stream is named: an enabled track first, then the
// largest picture. Nothing when there is no video track with a sample description.
const Track* encoded_video(const std::vector<Track>& tracks);

// FFmpeg's name for a video sample description's format.
std::string video_codec_name(std::string_view format);

}  // namespace marquill
