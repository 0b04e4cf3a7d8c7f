#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "mp4/boxes.h"
#include "mp4/nal_units.h"
#include "mp4/tracks.h"

// The samples of a track, in file order: those its sample tables give, then those of the movie
// fragments. However much a file claims, the work stays within what the file can hold: counts
// are checked against the bytes that would hold them before any loop, durations are computed
// rather than counted, and every walk looks at the stop flag.
namespace marquill {

// A SEI unit is tens of bytes; one larger than this is not read.
inline constexpr std::uint64_t kMaxSeiUnitBytes = 1 << 20;

// One moof box is read whole. A second of 60 fps video takes about a kilobyte of it.
inline constexpr std::uint64_t kMaxFragmentBoxBytes = 16 << 20;

// The file being read: its size and how its bytes are read.
struct MediaFile {
  std::uint64_t size = 0;
  const ReadAt& read_at;
};

enum class WalkEnd {
  whole,        // every sample was walked
  done,         // the caller had what it wanted
  damaged,      // a table, a fragment or a sample does not fit in the file
  interrupted,  // a stop was asked for
};

// What the fragments hold of one track.
struct FragmentTotals {
  std::uint32_t track_id = 0;
  std::uint64_t samples = 0;
  std::uint64_t duration = 0;  // in the track's timescale
  std::uint64_t bytes = 0;     // of its samples
  // When its first fragment's first sample is decoded (tfdt), in the track's timescale: a
  // recording cut out of a longer one starts late.
  std::uint64_t first_decode_time = 0;
  bool encrypted = false;  // a fragment carries sample encryption (senc)
};

struct Fragments {
  WalkEnd end = WalkEnd::whole;
  std::vector<FragmentTotals> tracks;  // in the order they first appear
};

// The bytes of the samples that the track's own tables give (those of its fragments aside).
std::uint64_t table_bytes(const SampleTables& tables);

// The samples, durations and bytes that the movie fragments give each track.
Fragments fragment_totals(const MediaFile& file, Bytes moov);

struct SeiWalk {
  WalkEnd end = WalkEnd::whole;
  std::size_t samples = 0;  // samples looked into
};

// Hands each SEI unit of the track's samples, header first, to on_unit in file order, until it
// returns true. Only the length prefixes and headers of the other NAL units are read.
SeiWalk walk_sei_units(const MediaFile& file, Bytes moov, const Track& track, VideoCodec codec,
                       std::size_t length_size, const std::function<bool(Bytes)>& on_unit);

}  // namespace marquill
