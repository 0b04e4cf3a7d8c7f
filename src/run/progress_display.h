#pragma once

#include <string>
#include <vector>

#include "core/progress_data.h"
#include "run/video_progress.h"

namespace marquill {

// What the batch shows the user while it works: a progress window on Windows, a progress file
// with a terminal that mirrors it elsewhere. Called in this order: begin once, then before each
// video stop_requested and before_file, in_flight whenever a video starts, moves or ends, and
// keep_responsive while nothing happens; then finish once. All calls come from the run's own
// thread. The displays show the numbers they are given; the batch owns the tallies and the
// estimate.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;

  virtual void begin(int total) = 0;
  // Whether the user asked to stop; only a window can ask.
  virtual bool stop_requested() = 0;
  virtual void before_file(int position, int total, const std::string& name,
                           const ProgressData& tallies, const std::string& estimate,
                           double elapsed_seconds) = 0;
  // The videos being worked on, in the order they were started, each with how far its encode
  // has got, and the tallies and estimate as they stand.
  virtual void in_flight(const std::vector<VideoProgress>& videos, const ProgressData& tallies) = 0;
  // Called several times a second while the run waits for its videos: a window answers its
  // user only then.
  virtual void keep_responsive() {}
  virtual void finish(const ProgressData& tallies, double total_seconds) = 0;
};

}  // namespace marquill
