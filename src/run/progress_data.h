#pragma once

#include <string>
#include <vector>

namespace marquill {

// The run's tallies: the batch counts into them, the progress displays read them.
struct ProgressData {
  int success = 0;
  int skipped = 0;
  int failed = 0;
  std::string est_time;                    // "{M}m {S}s", or empty before the first estimate
  std::vector<std::string> skipped_files;  // names of the skipped videos, in order
  // names of the videos whose copy was made without a camera record, in order
  std::vector<std::string> without_camera_data;
  // The run was stopped before all its videos were done: the counts are of those done by then.
  bool stopped = false;
};

}  // namespace marquill
