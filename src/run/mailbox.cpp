#include "run/mailbox.h"

#include <utility>

namespace marquill {

void Mailbox::post(WorkerNews news) {
  {
    const std::lock_guard lock(mutex_);
    news_.push_back(std::move(news));
  }
  posted_.notify_one();
}

std::optional<WorkerNews> Mailbox::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!posted_.wait_for(lock, wait, [this] { return !news_.empty(); })) return std::nullopt;
  WorkerNews news = std::move(news_.front());
  news_.pop_front();
  return news;
}

}  // namespace marquill
