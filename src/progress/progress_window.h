#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/video_progress.h"

namespace marquill {

// "✓ {success}  ⊘ {skipped}  ✗ {failed}": the tallies as the window shows them, in UTF-8.
std::string tallies_text(int success, int skipped, int failed);

// What the window shows, read back from its controls.
struct WindowView {
  std::string title;
  std::string file;    // the current file, or the state text
  std::string status;  // "{done} / {total} ({pct}%)"
  std::string stats;   // the tallies
  std::string time;    // the estimate, later the total time
  int bar_value = 0;   // -1 when the window did not answer
  // One row a video in flight: its name and its own bar's value.
  std::vector<std::string> video_names;
  std::vector<int> video_bars;

  bool bar_busy = false;  // the marquee animation rather than a value
  bool close_button_shown = false;
  bool top_most = false;
  bool has_icon = false;
};

// Reads what a progress window shows from its controls, from any thread or process. The texts are
// read even while the window is busy; the bar and the icon need its answer.
WindowView view_of(HWND root);

// The window that shows the batch's progress on Windows. It lives on the batch's own thread: its
// messages are handled while one of its calls runs (and whenever pump_messages is called), so the
// batch needs no second thread. It goes from preparing (bar busy) to processing (bar counts the
// videos, and moves within each video) to complete, where show_complete waits for the user to
// close it. A close request before the complete state closes the window and asks the run to stop
// (the batch then ends with status 0); once complete it only closes the window. Where no window can
// be made (no desktop, as for a service) its calls do nothing and the run goes on without it.
class ProgressWindow {
 public:
  // Uses install_root/marquill.png as the icon when it can be read.
  explicit ProgressWindow(const std::filesystem::path& install_root);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // The number of videos is known: the bar stops being busy and counts from 0 to 100.
  void start_processing(int total);
  // Before each video: its name, the tallies so far and the batch's estimate of the time left,
  // "{M}m {S}s"; an empty estimate leaves the one shown before.
  void update(const std::string& file_name, int success, int skipped, int failed,
              const std::string& estimate);
  // The same without a new file: the tallies and estimate as a video ends.
  void show_tallies(int success, int skipped, int failed, const std::string& estimate);
  // The videos in flight, each in a row of its own with its name and its bar; the overall bar
  // moves with their progress too, and with one video the status line names its percentage.
  // The window grows to hold the rows, up to a limit; the last row then counts the rest.
  void show_videos(const std::vector<VideoProgress>& videos);
  // While watching folders and no video is in flight: how many recordings wait to settle, and the
  // last copy made (none when empty).
  void show_watching(int waiting, const std::string& last_copy);
  // Shows the final tallies and waits until the user closes the window, or a stop is asked for
  // (Ctrl-C, a closed console); the window then goes away.
  // Called again after that, it returns at once.
  void show_complete(int success, int skipped, int failed, std::optional<double> total_seconds);

  // Handles the messages waiting for the window, without waiting for more.
  void pump_messages();

  // Null once the window is closed.
  HWND handle() const { return root_; }
  WindowView view() const { return view_of(root_); }

  int total_files = 0;
  bool should_stop = false;

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT label_colours(HDC dc, HWND label);
  void create_window();
  void use_icon_if_present(const std::filesystem::path& icon_file);
  void build_rows();
  void set_progress(int percent);
  void add_video_row();
  void fit_height(int rows);
  void place_close_button();
  void wait_until_closed();
  void close_during_processing();
  void close();

  HWND root_ = nullptr;
  HWND file_label_ = nullptr;
  HWND progress_bar_ = nullptr;
  HWND status_label_ = nullptr;
  HWND stats_label_ = nullptr;
  HWND time_label_ = nullptr;
  HWND close_button_ = nullptr;
  bool close_button_visible_ = false;
  int done_ = 0;           // the videos done before the current one
  bool watching_ = false;  // the window shows a watch, which counts what it handled
  int rows_top_ = 0;       // where the rows of the videos in flight begin
  std::vector<HWND> video_labels_;
  std::vector<HWND> video_bars_;
  HFONT title_font_ = nullptr;
  HFONT text_font_ = nullptr;
  HFONT stats_font_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
};

}  // namespace marquill
