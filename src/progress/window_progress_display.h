#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "progress/progress_window.h"
#include "run/progress_display.h"

namespace marquill {

// The batch's progress shown in a ProgressWindow, the Windows program's face. The window appears
// at begin and is gone once finish returns. No progress file is written: the window is all the
// user needs to see.
class WindowProgressDisplay final : public ProgressDisplay {
 public:
  explicit WindowProgressDisplay(std::filesystem::path install_root);

  void begin(int total) override;
  void before_file(int position, int total, const std::string& name,
                   const ProgressData& tallies) override;
  void in_flight(const std::vector<VideoProgress>& videos, const ProgressData& tallies) override;
  void keep_responsive() override;
  bool answers_user() const override { return true; }
  void watching(const WatchView& view) override;
  void finish(const ProgressData& tallies, double total_seconds) override;

  // The window from begin on; null before.
  const ProgressWindow* window() const { return window_.get(); }

 private:
  std::filesystem::path install_root_;
  std::unique_ptr<ProgressWindow> window_;
};

}  // namespace marquill
