#include "progress/progress_window.h"

// After windows.h: commctrl.h does not include it itself.
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/minutes_and_seconds.h"
#include "platform/interrupt.h"
#include "platform/text_win32.h"

namespace marquill {
namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 350;
constexpr int kPadding = 20;
constexpr int kBarLength = 400;
constexpr int kBarHeight = 22;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 28;
constexpr int kCaptionGap = 4;
constexpr UINT kMarqueeStepMs = 10;
constexpr UINT_PTR kStayOnTopTimer = 1;
constexpr UINT kStayOnTopDelayMs = 100;
// The controls are found by these, from the window itself and from outside it.
constexpr int kFileLabelId = 101;
constexpr int kProgressBarId = 102;
constexpr int kStatusLabelId = 103;
constexpr int kStatsLabelId = 104;
constexpr int kTimeLabelId = 105;
constexpr int kCloseButtonId = 106;
// The rows of the videos in flight: a label and a bar each, numbered from these.
constexpr int kVideoLabelId = 200;
constexpr int kVideoBarId = 300;
constexpr int kMostVideoRows = 8;
constexpr int kVideoRowHeight = 22;
constexpr int kVideoNameWidth = 230;
constexpr int kVideoBarHeight = 14;
const wchar_t* const kClassName = L"MarquillProgressWindow";
const wchar_t* const kTitle = L"Corvanta Marquill";
// Windows' own interface font; where it is missing the system picks the nearest one.
const wchar_t* const kFontFamily = L"Segoe UI";
const COLORREF kBlue = RGB(0, 0, 255);
const COLORREF kGray = RGB(128, 128, 128);

HFONT make_font(int points, int weight) {
  HDC screen = GetDC(nullptr);
  const int height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, kFontFamily);
}

// The height of one line of the font, which is what a label of one line needs.
int line_height(HFONT font) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return metrics.tmHeight;
}

int text_width(HFONT font, const wchar_t* text) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(screen, font);
  SIZE size{};
  GetTextExtentPoint32W(screen, text, static_cast<int>(wcslen(text)), &size);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return size.cx;
}

// SS_NOPREFIX: an "&" in a file name is shown, not taken for a keyboard accelerator.
HWND make_label(HWND parent, const wchar_t* text, DWORD alignment, HFONT font, RECT place,
                int id = 0) {
  HWND label = CreateWindowExW(
      0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_NOPREFIX | alignment, place.left, place.top,
      place.right - place.left, place.bottom - place.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return label;
}

void set_text(HWND control, const std::string& utf8) {
  SetWindowTextW(control, widen(utf8).c_str());
}

// GetWindowTextLengthW would wait for a window of another process to answer, which a window
// that is busy does not do; its text can be read without asking it.
std::string text_of(HWND control) {
  std::wstring text(4096, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return narrow(text);
}

// A message to a window, or fallback when it does not answer within a second.
LRESULT ask(HWND window, UINT message, WPARAM wparam, LPARAM fallback) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, message, wparam, 0, SMTO_NORMAL, 1000, &answer)) {
    return fallback;
  }
  return static_cast<LRESULT>(answer);
}

// Whole percent, cut toward zero; computed on integers so that 29 of 100 is 29, not 28.99...
int percent_done(int done, int total) {
  return total > 0 ? static_cast<int>(100LL * done / total) : 0;
}

std::string status_text(int done, int total, int percent) {
  return std::to_string(done) + " / " + std::to_string(total) + " (" + std::to_string(percent) +
         "%)";
}

// Windows reads PNG data as an icon resource, so the picture needs no conversion to .ico.
HICON icon_from_png(const std::string& png, int size) {
  auto* bytes = reinterpret_cast<PBYTE>(const_cast<char*>(png.data()));
  return CreateIconFromResourceEx(bytes, static_cast<DWORD>(png.size()), TRUE, 0x00030000, size,
                                  size, LR_DEFAULTCOLOR);
}

void register_class_once(WNDPROC procedure) {
  static const bool registered = [procedure] {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kClassName;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

}  // namespace

std::string tallies_text(int success, int skipped, int failed) {
  return "\xE2\x9C\x93 " + std::to_string(success) + "  \xE2\x8A\x98 " + std::to_string(skipped) +
         "  \xE2\x9C\x97 " + std::to_string(failed);
}

ProgressWindow::ProgressWindow(const std::filesystem::path& install_root) {
  title_font_ = make_font(14, FW_BOLD);
  text_font_ = make_font(9, FW_NORMAL);
  stats_font_ = make_font(10, FW_NORMAL);
  create_window();
  use_icon_if_present(install_root / "marquill.png");
  build_rows();
  ShowWindow(root_, SW_SHOWNORMAL);
  SetWindowPos(root_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(root_);
  SetFocus(root_);
  // Some window managers drop the on-top request made while the window first appears.
  SetTimer(root_, kStayOnTopTimer, kStayOnTopDelayMs, nullptr);
  pump_messages();
}

ProgressWindow::~ProgressWindow() {
  if (root_ != nullptr) close();
  for (HFONT font : {title_font_, text_font_, stats_font_}) DeleteObject(font);
  for (HICON icon : {big_icon_, small_icon_}) {
    if (icon != nullptr) DestroyIcon(icon);
  }
}

// The client area is 500 x 350; the frame and title bar come on top of that, and the window is
// centred on the screen by its outer corner as the client size would have it.
void ProgressWindow::create_window() {
  register_class_once(&window_procedure);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT outer{0, 0, kWidth, kHeight};
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_TOPMOST);
  const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - kWidth / 2;
  const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - kHeight / 2;
  root_ = CreateWindowExW(WS_EX_TOPMOST, kClassName, kTitle, style, x, y, outer.right - outer.left,
                          outer.bottom - outer.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                          nullptr);
  // Until this is set the window's messages get the system's default handling.
  SetWindowLongPtrW(root_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// A missing or unreadable icon leaves the system's own; the window works the same without it.
void ProgressWindow::use_icon_if_present(const std::filesystem::path& icon_file) {
  std::ifstream in(icon_file, std::ios::binary);
  if (!in) return;
  const std::string png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  big_icon_ = icon_from_png(png, GetSystemMetrics(SM_CXICON));
  small_icon_ = icon_from_png(png, GetSystemMetrics(SM_CXSMICON));
  if (big_icon_ == nullptr || small_icon_ == nullptr) return;
  SendMessageW(root_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  SendMessageW(root_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  // Every later window of the program's class gets it too.
  SetClassLongPtrW(root_, GCLP_HICON, reinterpret_cast<LONG_PTR>(big_icon_));
  SetClassLongPtrW(root_, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(small_icon_));
}

// Rows from the top: title; "Status:" and the file; the bar; the count; the tallies; the time;
// the Close button, made now but shown only at completion. Each row keeps its own padding above
// and below and nothing more, and the rows keep to the top.
void ProgressWindow::build_rows() {
  const int inner = kWidth - 2 * kPadding;
  const int text_line = line_height(text_font_);
  int y = kPadding;

  const int title_line = line_height(title_font_);
  make_label(root_, kTitle, SS_CENTER, title_font_,
             {kPadding, y, kPadding + inner, y + title_line});
  y += title_line + 15;

  y += 5;
  const wchar_t* caption = L"Status:";
  const int caption_width = text_width(text_font_, caption);
  make_label(root_, caption, SS_LEFT, text_font_,
             {kPadding, y, kPadding + caption_width, y + text_line});
  // A long file name is cut with an ellipsis at the frame's edge instead of being wrapped.
  const int file_left = kPadding + caption_width + kCaptionGap;
  file_label_ = make_label(root_, L"Preparing files...", SS_LEFT | SS_ENDELLIPSIS, text_font_,
                           {file_left, y, kPadding + inner, y + text_line}, kFileLabelId);
  y += text_line + 5;

  y += 15;
  const int bar_left = (kWidth - kBarLength) / 2;
  progress_bar_ = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | PBS_MARQUEE,
                                  bar_left, y, kBarLength, kBarHeight, root_,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressBarId)),
                                  GetModuleHandleW(nullptr), nullptr);
  SendMessageW(progress_bar_, PBM_SETMARQUEE, TRUE, kMarqueeStepMs);
  y += kBarHeight + 15;

  status_label_ = make_label(root_, L"", SS_CENTER, text_font_,
                             {kPadding, y, kPadding + inner, y + text_line}, kStatusLabelId);
  y += text_line;

  const int stats_line = line_height(stats_font_);
  y += 10;
  stats_label_ = make_label(root_, L"", SS_CENTER, stats_font_,
                            {kPadding, y, kPadding + inner, y + stats_line}, kStatsLabelId);
  y += stats_line + 10;

  y += 5;
  time_label_ = make_label(root_, L"", SS_CENTER, text_font_,
                           {kPadding, y, kPadding + inner, y + text_line}, kTimeLabelId);
  y += text_line + 5;
  // The rows of the videos in flight take the place where the Close button comes at the end.
  rows_top_ = y + 10;

  y += 15;
  close_button_ =
      CreateWindowExW(0, L"BUTTON", L"Close", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON,
                      (kWidth - kButtonWidth) / 2, y, kButtonWidth, kButtonHeight, root_,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCloseButtonId)),
                      GetModuleHandleW(nullptr), nullptr);
  SendMessageW(close_button_, WM_SETFONT, reinterpret_cast<WPARAM>(text_font_), FALSE);
}

LRESULT CALLBACK ProgressWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT ProgressWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CTLCOLORSTATIC:
      return label_colours(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_TIMER:
      if (wparam != kStayOnTopTimer) break;
      KillTimer(root_, kStayOnTopTimer);
      SetWindowPos(root_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) != kCloseButtonId || HIWORD(wparam) != BN_CLICKED) break;
      close();
      return 0;
    // Before completion, closing the window means stopping the whole run; after, only the
    // window.
    case WM_CLOSE:
      if (!close_button_visible_) close_during_processing();
      close();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(root_, message, wparam, lparam);
}

// The labels take the window's own background, so that they do not stand out as boxes.
LRESULT ProgressWindow::label_colours(HDC dc, HWND label) {
  COLORREF colour = GetSysColor(COLOR_WINDOWTEXT);
  if (label == file_label_) colour = kBlue;
  if (label == time_label_) colour = kGray;
  SetTextColor(dc, colour);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void ProgressWindow::start_processing(int total) {
  total_files = total;
  SendMessageW(progress_bar_, PBM_SETMARQUEE, FALSE, 0);
  SetWindowLongPtrW(progress_bar_, GWL_STYLE,
                    GetWindowLongPtrW(progress_bar_, GWL_STYLE) & ~LONG_PTR{PBS_MARQUEE});
  SendMessageW(progress_bar_, PBM_SETRANGE32, 0, 100);
  set_progress(0);
  pump_messages();
}

void ProgressWindow::update(const std::string& file_name, int success, int skipped, int failed,
                            const std::string& estimate) {
  set_text(file_label_, file_name);
  show_tallies(success, skipped, failed, estimate);
  // A close request made since the last call is handled here.
  pump_messages();
}

void ProgressWindow::show_tallies(int success, int skipped, int failed,
                                  const std::string& estimate) {
  if (root_ == nullptr) return;
  const int done = success + skipped + failed;
  done_ = done;
  const int percent = percent_done(done, total_files);
  set_progress(percent);
  // A watch has no total to count towards.
  set_text(status_label_,
           watching_ ? std::to_string(done) + " handled" : status_text(done, total_files, percent));
  set_text(stats_label_, tallies_text(success, skipped, failed));
  if (!estimate.empty()) set_text(time_label_, "Estimated time remaining: " + estimate);
}

// The bar moves within the videos in flight too: (done + the shares of those) / total.
void ProgressWindow::show_videos(const std::vector<VideoProgress>& videos) {
  if (root_ == nullptr) return;
  const int rows = std::min(static_cast<int>(videos.size()), kMostVideoRows);
  while (static_cast<int>(video_labels_.size()) < rows) add_video_row();
  double in_flight = 0;
  for (const VideoProgress& video : videos) in_flight += video.fraction;
  for (int row = 0; row < static_cast<int>(video_labels_.size()); ++row) {
    const bool shown = row < rows;
    ShowWindow(video_labels_[row], shown ? SW_SHOWNA : SW_HIDE);
    ShowWindow(video_bars_[row], shown ? SW_SHOWNA : SW_HIDE);
    if (!shown) continue;
    const VideoProgress& video = videos[static_cast<std::size_t>(row)];
    const bool counts_rest = row == kMostVideoRows - 1 && static_cast<int>(videos.size()) > rows;
    set_text(video_labels_[row],
             counts_rest ? "and " + std::to_string(videos.size() - row) + " more" : video.name);
    SendMessageW(video_bars_[row], PBM_SETPOS, static_cast<WPARAM>(video.fraction * 100), 0);
  }
  fit_height(rows);
  if (total_files <= 0) return;
  set_progress(static_cast<int>((done_ + in_flight) / total_files * 100));
  std::string status = status_text(done_, total_files, percent_done(done_, total_files));
  if (videos.size() == 1) {
    status +=
        ", current video " + std::to_string(static_cast<int>(videos.front().fraction * 100)) + "%";
  } else if (videos.size() > 1) {
    set_text(file_label_, std::to_string(videos.size()) + " videos at once");
  }
  set_text(status_label_, status);
}

// The bar stands still: a watch has no end to count towards.
void ProgressWindow::show_watching(int waiting, const std::string& last_copy) {
  if (root_ == nullptr) return;
  watching_ = true;
  if (std::none_of(video_labels_.begin(), video_labels_.end(),
                   [](HWND label) { return IsWindowVisible(label) != FALSE; })) {
    set_text(file_label_, waiting > 0 ? "Watching: " + std::to_string(waiting) +
                                            " recording(s) waiting to settle"
                                      : "Watching for new recordings");
  }
  if (!last_copy.empty()) set_text(time_label_, "Last copy: " + last_copy);
}

void ProgressWindow::add_video_row() {
  const int row = static_cast<int>(video_labels_.size());
  const int y = rows_top_ + row * kVideoRowHeight;
  const int bar_left = kPadding + kVideoNameWidth + 10;
  video_labels_.push_back(make_label(root_, L"", SS_LEFT | SS_ENDELLIPSIS, text_font_,
                                     {kPadding, y, kPadding + kVideoNameWidth, y + kVideoRowHeight},
                                     kVideoLabelId + row));
  video_bars_.push_back(CreateWindowExW(
      0, PROGRESS_CLASSW, nullptr, WS_CHILD, bar_left, y + (kVideoRowHeight - kVideoBarHeight) / 2,
      kWidth - kPadding - bar_left, kVideoBarHeight, root_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kVideoBarId + row)), GetModuleHandleW(nullptr),
      nullptr));
  SendMessageW(video_bars_.back(), PBM_SETRANGE32, 0, 100);
}

// Never smaller than the window's own size, so that the Close button keeps its place.
void ProgressWindow::fit_height(int rows) {
  const int height = std::max(kHeight, rows_top_ + rows * kVideoRowHeight + kPadding);
  RECT client{};
  GetClientRect(root_, &client);
  if (client.bottom - client.top == height) return;
  RECT outer{0, 0, kWidth, height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(root_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(root_, GWL_EXSTYLE)));
  SetWindowPos(root_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ProgressWindow::set_progress(int percent) {
  SendMessageW(progress_bar_, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void ProgressWindow::show_complete(int success, int skipped, int failed,
                                   std::optional<double> total_seconds) {
  if (root_ == nullptr) return;
  const int sum = success + skipped + failed;
  show_videos({});
  SetWindowTextW(file_label_, L"Processing Complete!");
  set_progress(sum > 0 ? 100 : 0);
  set_text(status_label_, status_text(sum, total_files, 100));
  set_text(stats_label_, tallies_text(success, skipped, failed));
  if (total_seconds) set_text(time_label_, "Total time: " + minutes_and_seconds(*total_seconds));
  place_close_button();
  pump_messages();
  wait_until_closed();
}

void ProgressWindow::place_close_button() {
  if (close_button_visible_) return;
  ShowWindow(close_button_, SW_SHOW);
  close_button_visible_ = true;
}

void ProgressWindow::pump_messages() {
  MSG message;
  while (root_ != nullptr && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// A stop asked for meanwhile (Ctrl-C, a closed console) closes the window as the user would:
// nobody may be left to close it.
void ProgressWindow::wait_until_closed() {
  HANDLE stop = interruption_event();
  while (root_ != nullptr && !stop_reason()) {
    MsgWaitForMultipleObjectsEx(stop != nullptr ? 1 : 0, &stop, INFINITE, QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    pump_messages();
  }
  if (root_ != nullptr) close();
}

// The window goes at once; the run then stops as on an interruption, ending the FFmpeg of the
// moment and removing its temporary file, and the batch logs the cancellation and ends with
// status 0.
void ProgressWindow::close_during_processing() {
  should_stop = true;
  request_stop_by_user();
  close();
}

// The handle is let go first, so that the messages of the window's own destruction find it gone.
void ProgressWindow::close() {
  HWND window = root_;
  root_ = nullptr;
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

WindowView view_of(HWND root) {
  if (root == nullptr || !IsWindow(root)) return {};
  HWND bar = GetDlgItem(root, kProgressBarId);
  std::vector<std::string> video_names;
  std::vector<int> video_bars;
  for (int row = 0; row < kMostVideoRows; ++row) {
    HWND label = GetDlgItem(root, kVideoLabelId + row);
    if (label == nullptr || !IsWindowVisible(label)) break;
    video_names.push_back(text_of(label));
    video_bars.push_back(
        static_cast<int>(ask(GetDlgItem(root, kVideoBarId + row), PBM_GETPOS, 0, -1)));
  }
  return {.title = text_of(root),
          .file = text_of(GetDlgItem(root, kFileLabelId)),
          .status = text_of(GetDlgItem(root, kStatusLabelId)),
          .stats = text_of(GetDlgItem(root, kStatsLabelId)),
          .time = text_of(GetDlgItem(root, kTimeLabelId)),
          .bar_value = static_cast<int>(ask(bar, PBM_GETPOS, 0, -1)),
          .video_names = std::move(video_names),
          .video_bars = std::move(video_bars),
          .bar_busy = (GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0,
          .close_button_shown = IsWindowVisible(GetDlgItem(root, kCloseButtonId)) != FALSE,
          .top_most = (GetWindowLongPtrW(root, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0,
          .has_icon = ask(root, WM_GETICON, ICON_BIG, 0) != 0};
}

}  // namespace marquill
