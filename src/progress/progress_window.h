#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QEventLoop;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace marquill {

// "✓ {success}  ⊘ {skipped}  ✗ {failed}": the tallies as the window shows them.
QString tallies_text(int success, int skipped, int failed);

// The window that shows the batch's progress on Windows. It lives on the batch's own thread: it
// is drawn and reads input only while one of its calls runs, so the batch never needs a second
// thread. It goes from preparing (bar busy) to processing (bar counts the videos) to complete,
// where show_complete waits for the user to close it. A close request before the complete state
// ends the program at once with status 0; once complete it only closes the window.
// The members are plain so that tests can read the window's state.
class ProgressWindow {
 public:
  // Needs a QApplication. Uses install_root/marquill.png as the icon when it can be read.
  explicit ProgressWindow(const std::filesystem::path& install_root);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // The number of videos is known: the bar stops being busy and counts from 0 to 100.
  void start_processing(int total);
  // Before each video: its name, the tallies so far, and whether the run's elapsed time is known
  // (the estimate is only shown then, and only once a video has succeeded).
  void update(const std::string& file_name, int success, int skipped, int failed,
              std::optional<double> elapsed_seconds);
  // A successful video's processing time, for the estimate.
  void add_processing_time(double seconds);
  // Shows the final tallies and waits until the user closes the window, which then goes away.
  // Called again after that, it returns at once.
  void show_complete(int success, int skipped, int failed, std::optional<double> total_seconds);

  int total_files = 0;
  bool should_stop = false;
  std::vector<double> processing_times;
  std::unique_ptr<QWidget> root;
  QLabel* file_label = nullptr;
  int progress_var = 0;
  QProgressBar* progress_bar = nullptr;
  QLabel* status_label = nullptr;
  QLabel* stats_label = nullptr;
  QLabel* time_label = nullptr;
  QPushButton* close_button = nullptr;
  bool close_button_visible = false;

 private:
  void use_icon_if_present(const std::filesystem::path& icon_file);
  void build_rows();
  void place_on_screen();
  void stay_on_top();
  void set_progress(int percent);
  void show_estimate(int remaining);
  void place_close_button();
  void wait_until_closed();
  void destroy_window();
  void handle_close_request();
  [[noreturn]] void close_during_processing();
  void close();

  QGridLayout* grid_ = nullptr;
  QEventLoop* completion_loop_ = nullptr;
  bool closed_ = false;
};

}  // namespace marquill
