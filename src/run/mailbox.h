#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "run/file_job.h"
#include "run/video_progress.h"

namespace marquill {

// What a worker tells the run about its video (named by its position in the run): a log entry,
// stamped and ready; how far its encode has got; that its FFmpeg has ended; or the job's result,
// the worker's last word.
struct WorkerNews {
  enum class Kind { entry, progress, encoded, done };
  Kind kind = Kind::entry;
  int position = 0;
  std::string entry{};
  VideoProgress progress{};
  FileResult result{};
};

// Carries the workers' news to the run's own thread, in the order it was posted: the run alone
// logs, counts and shows, so none of that needs a lock of its own.
class Mailbox {
 public:
  void post(WorkerNews news);
  // The next news, or nothing when none comes within the time.
  std::optional<WorkerNews> next(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<WorkerNews> news_;
};

}  // namespace marquill
