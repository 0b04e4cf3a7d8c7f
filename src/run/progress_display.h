#pragma once

#include <string>
#include <vector>

#include "run/progress_data.h"
#include "run/video_progress.h"

namespace marquill {

// What a watch shows besides the videos in flight: the recordings that have arrived and wait to
// be whole and to stand still, by name, and the last copy made (empty before the first).
struct WatchView {
  std::vector<std::string> waiting;
  std::string last_copy;
};

// What the batch shows the user while it works: a progress window on Windows, a progress file
// with a terminal that mirrors it, and the status lines of a terminal, elsewhere. Called in this
// order: begin once, then before_file before each video, in_flight whenever a video starts, moves
// or ends, and keep_responsive while nothing happens; then finish once. All calls come from the
// run's own thread. The displays show the numbers they are given; the batch owns the tallies and
// the estimate (tallies.est_time). A window closed by its user asks for a stop as a signal does
// (request_stop_by_user), and the batch learns of it from stop_reason() alone.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;

  virtual void begin(int total) = 0;
  virtual void before_file(int position, int total, const std::string& name,
                           const ProgressData& tallies) = 0;
  // The videos being worked on, in the order they were started, each with how far its encode
  // has got, and the tallies and estimate as they stand.
  virtual void in_flight(const std::vector<VideoProgress>& videos, const ProgressData& tallies) = 0;
  // Called several times a second while the run waits for its videos: a window answers its
  // user only then.
  virtual void keep_responsive() {}
  // Whether keep_responsive must be called several times a second also while nothing happens.
  virtual bool answers_user() const { return false; }
  // While watching folders, before each in_flight: what waits and what was made last.
  virtual void watching(const WatchView& /*view*/) {}
  virtual void finish(const ProgressData& tallies, double total_seconds) = 0;
};

}  // namespace marquill
