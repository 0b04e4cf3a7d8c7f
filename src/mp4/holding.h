#pragma once

#include <optional>
#include <vector>

#include "mp4/boxes.h"
#include "mp4/samples.h"
#include "mp4/tracks.h"

// How much of a recording a file holds. A recording still being copied or uploaded is cut off:
// its last box runs past the file's end, or its tables list samples that are not there yet.
namespace marquill {

struct Holding {
  // How far into the movie the samples that lie whole inside the file reach, of the track that
  // reaches furthest: a track that starts late (after an empty edit, or with fragments decoded
  // from a later time) reaches from there. 0 when the tables list samples but none lies in the
  // file; nothing when no track's samples could be timed.
  std::optional<double> seconds;
  bool cut_short = false;
};

Holding held_by_file(const MediaFile& file, Bytes moov, const std::vector<Track>& tracks);

}  // namespace marquill
