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
  // How long the samples that lie whole inside the file last, of the longest track: 0 when the
  // tables list samples but none lies in the file; nothing when no track's samples could be
  // timed.
  std::optional<double> seconds;
  bool cut_short = false;
};

Holding held_by_file(const MediaFile& file, Bytes moov, const std::vector<Track>& tracks);

}  // namespace marquill
