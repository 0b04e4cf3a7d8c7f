#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "progress/progress_window.h"
#include "run/progress_display.h"

class QApplication;

namespace marquill {

// The batch's progress shown in a ProgressWindow. The window appears at begin and is gone once
// finish returns. Makes the QApplication the window needs when the program has none yet.
class WindowProgressDisplay final : public ProgressDisplay {
 public:
  explicit WindowProgressDisplay(std::filesystem::path install_root);
  ~WindowProgressDisplay() override;
  WindowProgressDisplay(const WindowProgressDisplay&) = delete;
  WindowProgressDisplay& operator=(const WindowProgressDisplay&) = delete;

  void begin(int total) override;
  bool stop_requested() override;
  void before_file(int position, int total, const std::string& name, const ProgressData& tallies,
                   const std::string& estimate, double elapsed_seconds) override;
  void file_succeeded(double seconds) override;
  void finish(const ProgressData& tallies, double total_seconds) override;

  // The window from begin on; null before.
  const ProgressWindow* window() const { return window_.get(); }

 private:
  std::filesystem::path install_root_;
  // QApplication keeps references to its argc and argv for its whole life, so they live here,
  // declared before it so that they outlast it.
  int argc_ = 1;
  char program_name_[9] = "marquill";
  char* argv_[2] = {program_name_, nullptr};
  std::unique_ptr<QApplication> application_;
  // Declared last, so the window goes before the application it was made with.
  std::unique_ptr<ProgressWindow> window_;
};

}  // namespace marquill
