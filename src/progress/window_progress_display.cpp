/*
 * Passes each progress event of a run on to one ProgressWindow, splitting the tallies into
 * separate counts. begin creates that window and the other calls use it directly, so begin must
 * come first.
 */
#include "progress/window_progress_display.h"

#include <utility>

namespace marquill {

WindowProgressDisplay::WindowProgressDisplay(std::filesystem::path install_root)
    : install_root_(std::move(install_root)) {}

void WindowProgressDisplay::begin(int total) {
  window_ = std::make_unique<ProgressWindow>(install_root_);
  window_->start_processing(total);
}

void WindowProgressDisplay::before_file(int /*position*/, int /*total*/, const std::string& name,
                                        const ProgressData& tallies) {
  window_->update(name, tallies.success, tallies.skipped, tallies.failed, tallies.est_time);
}

void WindowProgressDisplay::in_flight(const std::vector<VideoProgress>& videos,
                                      const ProgressData& tallies) {
  // An empty est_time leaves the estimate already shown in place.
  window_->show_tallies(tallies.success, tallies.skipped, tallies.failed, tallies.est_time);
  window_->show_videos(videos);
}

void WindowProgressDisplay::watching(const WatchView& view) {
  window_->show_watching(static_cast<int>(view.waiting.size()), view.last_copy);
}

void WindowProgressDisplay::keep_responsive() {
  // The window has no thread of its own, so this keeps it answering between progress reports.
  window_->pump_messages();
}

void WindowProgressDisplay::finish(const ProgressData& tallies, double total_seconds) {
  // Blocks until the user closes the window or a stop is asked for.
  window_->show_complete(tallies.success, tallies.skipped, tallies.failed, total_seconds);
}

}  // namespace marquill
