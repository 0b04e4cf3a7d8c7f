/*
 * Workers push news onto a locked queue and the run's thread takes it off from the front, files
 * entries and progress under the video they belong to, and joins the worker once its job is done.
 */
#include "run/mailbox.h"

#include <utility>

namespace marquill {

void Mailbox::post(WorkerNews news) {
  {
    const std::lock_guard lock(mutex_);
    news_.push_back(std::move(news));
  }
  // Notified after the lock is released, so the woken thread need not wait for the mutex.
  posted_.notify_one();
}

std::optional<WorkerNews> Mailbox::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // News already queued returns at once, and a spurious wake goes back to waiting for the time
  // left.
  if (!posted_.wait_for(lock, wait, [this] { return !news_.empty(); })) return std::nullopt;
  WorkerNews news = std::move(news_.front());
  news_.pop_front();
  return news;
}

bool take_worker_news(const LogTarget& log, int videos_at_once, WorkerVideo& video,
                      WorkerNews& news) {
  switch (news.kind) {
    case WorkerNews::Kind::entry:
      if (videos_at_once == 1) {
        write_entries(log, {news.entry});
      } else {
        video.entries.push_back(std::move(news.entry));
      }
      return false;
    case WorkerNews::Kind::progress:
      video.progress = std::move(news.progress);
      return true;
    case WorkerNews::Kind::encoded:
    case WorkerNews::Kind::done:
      break;
  }
  return false;
}

void join_workers(std::map<int, WorkerVideo>& in_flight) {
  for (auto& [position, video] : in_flight) {
    // Joining a thread that never started or was already joined would throw.
    if (video.worker.joinable()) video.worker.join();
  }
}

void end_worker(const LogTarget& log, WorkerVideo& video) {
  video.worker.join();
  write_entries(log, video.entries);
}

}  // namespace marquill
