#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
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

// One video being worked on: its worker, its log (whose entries come back through the mailbox),
// the entries held for its block, and how far its encode has got.
struct WorkerVideo {
  std::string name;
  double started = 0;
  LogTarget log;
  std::vector<std::string> entries;
  VideoProgress progress;
  std::optional<int> threads;        // given under "auto"
  bool encoding = true;              // until its FFmpeg has ended
  std::optional<FileResult> result;  // once its job is done
  std::thread worker;
};

// Waits for every worker still running, on every way out of a run: a thread left running would
// end the program, and its video's cleanup with it.
void join_workers(std::map<int, WorkerVideo>& in_flight);

// Takes a worker's entry or progress into its video: one video at a time, entries are written
// to the log as they come; beside others, they are held until it is done, for one block. True
// when the progress moved; the done news is the caller's to take.
bool take_worker_news(const LogTarget& log, int videos_at_once, WorkerVideo& video,
                      WorkerNews& news);

// The video's job is done: its worker is joined and the entries held for it written as one block.
void end_worker(const LogTarget& log, WorkerVideo& video);

}  // namespace marquill
