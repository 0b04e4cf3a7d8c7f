#include "progress/progress_window.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <utility>

#include "core/minutes_and_seconds.h"
#include "platform/paths.h"

namespace marquill {
namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 350;
constexpr int kFramePadding = 20;
constexpr int kBarLength = 400;
constexpr int kCaptionGap = 4;
constexpr int kCloseButtonRow = 6;
const char* const kTitle = "Corvanta Marquill";
// Windows' own interface font; elsewhere Qt takes the nearest one it has.
const char* const kFontFamily = "Segoe UI";

// Catches the window manager's close request before Qt hides the window, so that the window
// decides what closing means in the state it is in.
class CloseRequestFilter final : public QObject {
 public:
  CloseRequestFilter(QObject* parent, std::function<void()> on_request)
      : QObject(parent), on_request_(std::move(on_request)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    event->ignore();
    on_request_();
    return true;
  }

 private:
  std::function<void()> on_request_;
};

QString from_utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), text.size());
}

// An empty label still takes its line, so the rows below do not move when it gets a text.
QLabel* line_label(const QString& text, const QFont& font = QFont()) {
  auto* label = new QLabel(text);
  label->setFont(font);
  label->setMinimumHeight(label->fontMetrics().height());
  return label;
}

QLabel* centred_label(const QFont& font = QFont()) {
  QLabel* label = line_label(QString(), font);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

void set_text_colour(QLabel& label, const char* colour) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, QColor(colour));
  label.setPalette(palette);
}

// A grid cell with room above and below its widget. Without an alignment the widget fills the
// cell's width.
QWidget* padded(QWidget* widget, int above, int below, Qt::Alignment alignment = {}) {
  auto* holder = new QWidget;
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(0, above, 0, below);
  box->addWidget(widget, 0, alignment);
  return holder;
}

// Whole percent, cut toward zero; computed on integers so that 29 of 100 is 29, not 28.99...
int percent_done(int done, int total) {
  return total > 0 ? static_cast<int>(100LL * done / total) : 0;
}

}  // namespace

QString tallies_text(int success, int skipped, int failed) {
  return QStringLiteral("\u2713 %1  \u2298 %2  \u2717 %3").arg(success).arg(skipped).arg(failed);
}

ProgressWindow::ProgressWindow(const std::filesystem::path& install_root)
    : root(std::make_unique<QWidget>()) {
  root->setWindowTitle(kTitle);
  root->setFixedSize(kWidth, kHeight);
  use_icon_if_present(install_root / "marquill.png");
  build_rows();
  root->installEventFilter(new CloseRequestFilter(root.get(), [this] { handle_close_request(); }));
  place_on_screen();
  stay_on_top();
  root->activateWindow();
  // Some window managers drop the on-top request made while the window first appears.
  QTimer::singleShot(100, root.get(), [this] { stay_on_top(); });
  QCoreApplication::processEvents();
}

ProgressWindow::~ProgressWindow() = default;

void ProgressWindow::use_icon_if_present(const std::filesystem::path& icon_file) {
  // A missing or unreadable icon leaves Qt's own; the window works the same without it.
  QPixmap pixmap;
  if (!pixmap.load(from_utf8(path_to_utf8(icon_file)))) return;
  const QIcon icon(pixmap);
  root->setWindowIcon(icon);
  QApplication::setWindowIcon(icon);
}

void ProgressWindow::build_rows() {
  auto* frame = new QFrame;
  auto* outer = new QGridLayout(root.get());
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame, 0, 0);

  grid_ = new QGridLayout(frame);
  grid_->setContentsMargins(kFramePadding, kFramePadding, kFramePadding, kFramePadding);
  // Rows are apart only by their own padding.
  grid_->setVerticalSpacing(0);
  grid_->setHorizontalSpacing(kCaptionGap);

  QLabel* title = centred_label(QFont(kFontFamily, 14, QFont::Bold));
  title->setText(kTitle);
  grid_->addWidget(padded(title, 0, 15), 0, 0, 1, 2);

  grid_->addWidget(padded(line_label("Status:"), 5, 5), 1, 0);
  file_label = line_label("Preparing files...");
  set_text_colour(*file_label, "blue");
  // A long file name is cut at the frame's edge instead of widening the fixed-size window.
  file_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grid_->addWidget(padded(file_label, 5, 5), 1, 1);

  progress_bar = new QProgressBar;
  progress_bar->setFixedWidth(kBarLength);
  progress_bar->setRange(0, 0);  // an empty range is Qt's busy bar, animated by Qt itself
  progress_bar->setTextVisible(false);
  grid_->addWidget(padded(progress_bar, 15, 15, Qt::AlignHCenter), 2, 0, 1, 2);

  status_label = centred_label();
  grid_->addWidget(status_label, 3, 0, 1, 2);
  stats_label = centred_label(QFont(kFontFamily, 10));
  grid_->addWidget(padded(stats_label, 10, 10), 4, 0, 1, 2);
  time_label = centred_label(QFont(kFontFamily, 9));
  set_text_colour(*time_label, "gray");
  grid_->addWidget(padded(time_label, 5, 5), 5, 0, 1, 2);

  close_button = new QPushButton("Close", frame);
  close_button->hide();
  QObject::connect(close_button, &QPushButton::clicked, root.get(), [this] { close(); });

  // The file name takes the width the caption leaves; the rows keep to the top.
  grid_->setColumnStretch(1, 1);
  grid_->setRowStretch(kCloseButtonRow + 1, 1);
}

void ProgressWindow::place_on_screen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;  // nothing to centre on: the window manager places it
  const QSize size = screen->size();
  root->move(size.width() / 2 - kWidth / 2, size.height() / 2 - kHeight / 2);
}

// Setting the flag anew re-creates a native window that lost it, which hides it: hence the show.
void ProgressWindow::stay_on_top() {
  root->setWindowFlag(Qt::WindowStaysOnTopHint);
  root->show();
  root->raise();
}

void ProgressWindow::start_processing(int total) {
  total_files = total;
  progress_bar->setRange(0, 100);  // leaving the empty range ends the busy animation
  set_progress(0);
  QCoreApplication::processEvents();
}

void ProgressWindow::update(const std::string& file_name, int success, int skipped, int failed,
                            std::optional<double> elapsed_seconds) {
  const int done = success + skipped + failed;
  const int percent = percent_done(done, total_files);
  file_label->setText(from_utf8(file_name));
  set_progress(percent);
  status_label->setText(QString("%1 / %2 (%3%)").arg(done).arg(total_files).arg(percent));
  stats_label->setText(tallies_text(success, skipped, failed));
  if (elapsed_seconds && !processing_times.empty()) show_estimate(total_files - done);
  // A close request made since the last call is handled here.
  QCoreApplication::processEvents();
}

void ProgressWindow::add_processing_time(double seconds) {
  processing_times.push_back(seconds);
}

void ProgressWindow::set_progress(int percent) {
  progress_var = percent;
  progress_bar->setValue(percent);
}

// The remaining count includes the video about to start, so the estimate covers it too.
void ProgressWindow::show_estimate(int remaining) {
  if (remaining <= 0) return;
  const double average = std::accumulate(processing_times.begin(), processing_times.end(), 0.0) /
                         static_cast<double>(processing_times.size());
  time_label->setText("Estimated time remaining: " +
                      from_utf8(minutes_and_seconds(average * remaining)));
}

void ProgressWindow::show_complete(int success, int skipped, int failed,
                                   std::optional<double> total_seconds) {
  if (!root) return;
  const int sum = success + skipped + failed;
  file_label->setText("Processing Complete!");
  set_progress(sum > 0 ? 100 : 0);
  status_label->setText(QString("%1 / %2 (100%)").arg(sum).arg(total_files));
  stats_label->setText(tallies_text(success, skipped, failed));
  if (total_seconds) {
    time_label->setText("Total time: " + from_utf8(minutes_and_seconds(*total_seconds)));
  }
  place_close_button();
  QCoreApplication::processEvents();
  wait_until_closed();
  destroy_window();
}

void ProgressWindow::place_close_button() {
  if (close_button_visible) return;
  grid_->addWidget(padded(close_button, 15, 15, Qt::AlignHCenter), kCloseButtonRow, 0, 1, 2);
  close_button->show();
  close_button_visible = true;
}

void ProgressWindow::wait_until_closed() {
  QEventLoop loop;
  completion_loop_ = &loop;
  // A close handled while pending events were processed has already ended the wait.
  if (!closed_) loop.exec();
  completion_loop_ = nullptr;
}

// Called once the completion loop has ended, never from inside one of the window's own handlers.
void ProgressWindow::destroy_window() {
  file_label = nullptr;
  progress_bar = nullptr;
  status_label = nullptr;
  stats_label = nullptr;
  time_label = nullptr;
  close_button = nullptr;
  grid_ = nullptr;
  root.reset();
}

// Before completion, closing the window means stopping the whole run; after, only the window.
void ProgressWindow::handle_close_request() {
  if (close_button_visible) {
    close();
  } else {
    close_during_processing();
  }
}

// _Exit skips Qt's teardown and every exit handler, so nothing more is logged or written; the
// flush keeps what was already written to any C stream, standard output and error among them.
void ProgressWindow::close_during_processing() {
  should_stop = true;
  std::fflush(nullptr);
  std::_Exit(0);
}

void ProgressWindow::close() {
  closed_ = true;
  if (completion_loop_ != nullptr) completion_loop_->quit();
}

}  // namespace marquill
