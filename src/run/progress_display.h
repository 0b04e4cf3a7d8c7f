#pragma once

#include <string>

#include "core/progress_data.h"

namespace marquill {

// What the batch shows the user while it works: a progress window on Windows, a progress file
// with a terminal that mirrors it elsewhere. Called in this order: begin once, then before each
// video stop_requested and before_file (file_progress while it is encoded), then finish once.
// The displays show the numbers they are given; the batch owns the tallies and the estimate.
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;

  virtual void begin(int total) = 0;
  // Whether the user asked to stop; only a window can ask.
  virtual bool stop_requested() = 0;
  virtual void before_file(int position, int total, const std::string& name,
                           const ProgressData& tallies, const std::string& estimate,
                           double elapsed_seconds) = 0;
  // How far the current video's encode has got, 0 to 1; called often while it runs.
  virtual void file_progress(double fraction) = 0;
  virtual void finish(const ProgressData& tallies, double total_seconds) = 0;
};

}  // namespace marquill
