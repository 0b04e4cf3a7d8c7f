/*
 * Drives a real ProgressWindow, and the WindowProgressDisplay that holds one, through a run and
 * reads the widgets back. A run goes from construction through start_processing,
 * add_processing_time and update to show_complete, which blocks until the window is closed;
 * complete_then_click_close therefore sets a timer that reads the window and presses Close during
 * the wait. The fixtures share one QApplication, and the icon tests first put a file into the
 * fixture's temporary install root. Where a close request may end the program, the test runs in a
 * child process and judges it by exit code and standard error.
 */
#include "progress/progress_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "progress/window_progress_display.h"

namespace marquill {
namespace {

// One QApplication for the tests that need it, made by the first of them and gone before the
// test program ends. Made on demand, so a test can also run in a process that has none.
class QtApplication final : public ::testing::Environment {
 public:
  static void ensure() {
    if (!application_) application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { application_.reset(); }

 private:
  // QApplication keeps a reference to argc and goes on using argv, so both must last as long as
  // the application does; locals of ensure would not.
  static inline int argc_ = 1;
  static inline char name_[] = "marquill_window_tests";
  static inline char* argv_[] = {name_, nullptr};
  static inline std::unique_ptr<QApplication> application_;
};

// The initializer runs before main, in time for googletest to call TearDown after the tests.
// googletest owns the environment and deletes it.
[[maybe_unused]] const auto* const kQtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

// Lets the window's timers and pending events run for a while, as a user's idle moment would.
void process_events_for(int milliseconds) {
  QEventLoop loop;
  // The timer is what ends loop.exec, so it has to be started before the loop is entered.
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// What the window shows while show_complete waits for the user.
struct CompletionView {
  bool seen = false;
  QString file;
  QString status;
  QString stats;
  QString time;
  // No test expects -1, so a view that was never filled cannot pass for a bar standing at 0.
  int progress_var = -1;
  int bar = -1;
  qsizetype buttons = 0;
  bool close_shown = false;
};

// Reads through root and its widgets, so it may be called only while the window is open: once it
// is closed, root is null.
CompletionView read_completion(const ProgressWindow& window) {
  return {.seen = true,
          .file = window.file_label->text(),
          .status = window.status_label->text(),
          .stats = window.stats_label->text(),
          .time = window.time_label->text(),
          .progress_var = window.progress_var,
          .bar = window.progress_bar->value(),
          .buttons = window.root->findChildren<QPushButton*>().size(),
          .close_shown = window.close_button_visible && window.close_button->isVisible()};
}

// Runs complete (which ends in show_complete), reads the window while it waits, then clicks
// Close. The click comes later than the events show_complete handles before it starts waiting,
// so a show_complete that did not wait returns with nothing seen.
CompletionView complete_then_click_close(const ProgressWindow& window,
                                         const std::function<void()>& complete) {
  CompletionView view;
  // Context object of the timer. If complete returns within the 50 ms, this object is destroyed
  // first and Qt drops the timer, so the lambda cannot run later with references to a view that is
  // gone.
  QObject until_return;
  QTimer::singleShot(50, &until_return, [&] {
    view = read_completion(window);
    // The reading has to come before the click, which closes the window and takes the widgets with
    // it.
    window.close_button->click();
  });
  complete();
  return view;
}

class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { QtApplication::ensure(); }

  // The path crosses from Qt as UTF-16, so non-ASCII characters in the temporary folder's name are
  // kept.
  std::filesystem::path install_root() const {
    return std::filesystem::path(install_root_.path().toStdU16String());
  }

  std::unique_ptr<ProgressWindow> processing_window(int total) const {
    auto window = std::make_unique<ProgressWindow>(install_root());
    window->start_processing(total);
    return window;
  }

 private:
  QTemporaryDir install_root_;
};

TEST_F(ProgressWindowTest, OpensPreparingCentredOnTopWithABusyBar) {
  ProgressWindow window(install_root());

  EXPECT_EQ(window.root->windowTitle(), "Corvanta Marquill");
  EXPECT_EQ(window.root->size(), QSize(500, 350));
  // Equal minimum and maximum sizes mean the user cannot resize the window.
  EXPECT_EQ(window.root->minimumSize(), window.root->maximumSize());
  const QSize screen = QGuiApplication::primaryScreen()->size();
  // Half of 500 x 350 is 250 x 175, so on a 1920 x 1080 screen the corner would be at (960 - 250,
  // 540 - 175) = (710, 365).
  EXPECT_EQ(window.root->pos(), QPoint(screen.width() / 2 - 250, screen.height() / 2 - 175));
  EXPECT_EQ(window.file_label->text(), "Preparing files...");
  EXPECT_EQ(window.progress_bar->minimum(), 0);
  // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a share.
  EXPECT_EQ(window.progress_bar->maximum(), 0);
  EXPECT_EQ(window.status_label->text(), "");
  EXPECT_EQ(window.stats_label->text(), "");
  EXPECT_EQ(window.time_label->text(), "");
  EXPECT_FALSE(window.close_button->isVisible());
  EXPECT_FALSE(window.close_button_visible);
  EXPECT_EQ(window.total_files, 0);
  EXPECT_FALSE(window.should_stop);
  EXPECT_TRUE(window.processing_times.empty());

  // The on-top request is made again shortly after; the window must survive it.
  process_events_for(150);
  // QWidget::setWindowFlags hides a shown window until it is shown again, so the flag alone would
  // not prove that the window is still on screen.
  EXPECT_TRUE(window.root->isVisible());
  EXPECT_TRUE(window.root->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(ProgressWindowTest, StartProcessingTurnsTheBusyBarIntoAnEmptyCount) {
  ProgressWindow window(install_root());
  window.start_processing(7);

  EXPECT_EQ(window.total_files, 7);
  EXPECT_EQ(window.progress_bar->minimum(), 0);
  EXPECT_EQ(window.progress_bar->maximum(), 100);
  EXPECT_EQ(window.progress_bar->value(), 0);
  EXPECT_EQ(window.progress_var, 0);
}

TEST(ProgressWindowTextTest, TalliesMarkEachCountWithItsSymbol) {
  // The counts stand in the order success, skipped, failed, two spaces apart, and a count of 0 is
  // still written. Other tests build their expected text with tallies_text, so this literal is
  // what pins the format.
  EXPECT_EQ(tallies_text(12, 3, 0), QString::fromUtf8("\u2713 12  \u2298 3  \u2717 0"));
}

TEST_F(ProgressWindowTest, UpdateShowsTheFileAndTheShareDone) {
  struct Case {
    int total;
    int success, skipped, failed;
    const char* status;
    int percent;
  };
  // The share is (success + skipped + failed) / total, cut to a whole percent: 2 of 3 is 66.67 and
  // shows 66. In doubles 29 / 100.0 * 100 comes out just below 29 and would be cut to 28, which
  // the fourth case rules out.
  const Case cases[] = {
      {4, 2, 0, 0, "2 / 4 (50%)", 50},        // before the third of four
      {4, 1, 1, 1, "3 / 4 (75%)", 75},        // skips and failures count as done
      {3, 1, 1, 0, "2 / 3 (66%)", 66},        // cut toward zero, not rounded
      {100, 29, 0, 0, "29 / 100 (29%)", 29},  // no floating-point shortfall
      {0, 0, 0, 0, "0 / 0 (0%)", 0},          // nothing to do: no division by zero
  };
  const std::string name = "Ausfahrt \u00dcberlingen \u65e5\u672c.mp4";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto window = processing_window(c.total);
    window->update(name, c.success, c.skipped, c.failed, std::nullopt);

    EXPECT_EQ(window->file_label->text(), QString::fromStdString(name));
    EXPECT_EQ(window->status_label->text(), c.status);
    EXPECT_EQ(window->progress_var, c.percent);
    EXPECT_EQ(window->progress_bar->value(), c.percent);
    EXPECT_EQ(window->stats_label->text(), tallies_text(c.success, c.skipped, c.failed));
  }
}

TEST_F(ProgressWindowTest, EstimateIsTheMeanSuccessTimeForEachVideoNotDone) {
  struct Case {
    const char* what;
    std::vector<double> times;
    int total;
    int success, skipped, failed;
    // Only whether this is known matters to the estimate, not its value: 61 s elapsed does not
    // enter into 60 * 3 = 180 s.
    std::optional<double> elapsed;
    const char* shown;
  };
  // The estimate is the mean of times multiplied by total less the three counts. For {30, 50} with
  // 2 of 5 done that is 40 * 3 = 120 s, or 2m 0s; for 20.7 s with 3 left it is 62.1 s, shown as 1m
  // 2s. With no times there is no mean, and the label stays empty.
  const Case cases[] = {
      {"no success yet, however long it took", {}, 4, 0, 1, 1, 3600.0, ""},
      {"elapsed time unknown", {60.0}, 4, 1, 0, 0, std::nullopt, ""},
      {"one 60 s success, 3 left", {60.0}, 4, 1, 0, 0, 61.0, "Estimated time remaining: 3m 0s"},
      {"mean of all successes", {30.0, 50.0}, 5, 2, 0, 0, 80.0, "Estimated time remaining: 2m 0s"},
      {"seconds cut toward zero", {20.7}, 4, 1, 0, 0, 21.0, "Estimated time remaining: 1m 2s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto window = processing_window(c.total);
    // The times must be in before update, which works out the estimate from those recorded so far.
    for (double seconds : c.times) window->add_processing_time(seconds);
    window->update("clip.mp4", c.success, c.skipped, c.failed, c.elapsed);

    EXPECT_EQ(window->time_label->text(), c.shown);
  }
}

TEST_F(ProgressWindowTest, EstimateStaysWhenNothingIsLeftOrTheTimeIsUnknown) {
  auto window = processing_window(2);
  window->add_processing_time(60.0);
  window->update("first.mp4", 1, 0, 0, 61.0);
  ASSERT_EQ(window->time_label->text(), "Estimated time remaining: 1m 0s");

  // One video is left, so a known elapsed time would give 60 * 1 = 60 s again. The next call
  // leaves none, and the label keeps its old text rather than falling to 0m 0s.
  window->update("second.mp4", 1, 0, 0, std::nullopt);
  EXPECT_EQ(window->time_label->text(), "Estimated time remaining: 1m 0s");
  window->update("second.mp4", 2, 0, 0, 125.0);
  EXPECT_EQ(window->time_label->text(), "Estimated time remaining: 1m 0s");
}

TEST_F(ProgressWindowTest, ShowCompleteShowsTheEndUntilClosedThenTheWindowIsGone) {
  struct Case {
    const char* what;
    int success, skipped, failed;
    std::optional<double> total_seconds;
    const char* status;
    // Expected of the bar and progress_var, not of the status text. The text says 100% in each
    // case, even for 1 / 4, while the bar is full if something was done and 0 if all three counts
    // are 0.
    int percent;
    const char* time;
  };
  // Four videos; the first succeeded in 60 s, so an estimate is showing when the run ends.
  const Case cases[] = {
      {"a full run", 3, 1, 0, 125.9, "4 / 4 (100%)", 100, "Total time: 2m 5s"},
      {"no total time keeps the estimate", 1, 0, 0, std::nullopt, "1 / 4 (100%)", 100,
       "Estimated time remaining: 3m 0s"},
      {"nothing done leaves the bar empty", 0, 0, 0, 3.0, "0 / 4 (100%)", 0, "Total time: 0m 3s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto window = processing_window(4);
    window->add_processing_time(60.0);
    // Leaves 60 * 3 = 180 s, or 3m 0s, in the time label. The case without a total time expects to
    // find exactly that at the end.
    window->update("clip.mp4", 1, 0, 0, 61.0);

    const CompletionView view = complete_then_click_close(
        *window, [&] { window->show_complete(c.success, c.skipped, c.failed, c.total_seconds); });

    // Stops here if the view was not filled, since the checks below would then only compare its
    // defaults.
    ASSERT_TRUE(view.seen) << "show_complete returned before the window was closed";
    EXPECT_EQ(view.file, "Processing Complete!");
    EXPECT_EQ(view.status, c.status);
    EXPECT_EQ(view.progress_var, c.percent);
    EXPECT_EQ(view.bar, c.percent);
    EXPECT_EQ(view.stats, tallies_text(c.success, c.skipped, c.failed));
    EXPECT_EQ(view.time, c.time);
    EXPECT_EQ(view.buttons, 1);
    EXPECT_TRUE(view.close_shown);
    EXPECT_EQ(window->root, nullptr);
  }
}

TEST_F(ProgressWindowTest, AllSkippedFillsTheBarAndNeverEstimates) {
  constexpr int kVideos = 3;
  auto window = processing_window(kVideos);
  // The counts 0, 1 and 2 are those before each file, with 0, 10 and 20 s elapsed. A known elapsed
  // time must not bring up an estimate while no success has been recorded.
  for (int skipped = 0; skipped < kVideos; ++skipped) {
    window->update("clip.mp4", 0, skipped, 0, 10.0 * skipped);
    EXPECT_EQ(window->time_label->text(), "");
  }

  const CompletionView view =
      complete_then_click_close(*window, [&] { window->show_complete(0, kVideos, 0, 30.0); });

  EXPECT_EQ(view.status, "3 / 3 (100%)");
  EXPECT_EQ(view.bar, 100);
  EXPECT_EQ(view.time, "Total time: 0m 30s");
}

TEST_F(ProgressWindowTest, ShowCompleteAgainAfterClosingReturnsAtOnce) {
  auto window = processing_window(1);
  complete_then_click_close(*window, [&] { window->show_complete(1, 0, 0, 5.0); });

  // No timer is set to press Close this time, so if this call waited, the test would hang.
  window->show_complete(1, 0, 0, 5.0);

  EXPECT_EQ(window->root, nullptr);
  // The button went with root, and its pointer must read as null too instead of pointing at a
  // destroyed widget.
  EXPECT_EQ(window->close_button, nullptr);
}

// The messages Qt logs while this lives, besides the offscreen platform's notices that it
// cannot raise a window, which the window's own working causes.
class QtMessages {
 public:
  // Qt takes a plain function as its handler, so record is static and the messages sit in one list
  // shared by all instances. Clearing it drops what an earlier instance logged; two alive at once
  // would mix their messages.
  QtMessages() : previous_(qInstallMessageHandler(&record)) { logged().clear(); }
  ~QtMessages() { qInstallMessageHandler(previous_); }
  // A copy would put the previous handler back a second time, perhaps while the original is still
  // recording.
  QtMessages(const QtMessages&) = delete;
  QtMessages& operator=(const QtMessages&) = delete;

  std::vector<std::string> all() const { return logged(); }

 private:
  static std::vector<std::string>& logged() {
    static std::vector<std::string> messages;
    return messages;
  }

  static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (!text.startsWith("This plugin does not support")) logged().push_back(text.toStdString());
  }

  QtMessageHandler previous_;
};

class ProgressWindowIconTest : public ProgressWindowTest {
 protected:
  // The application's icon outlives the window that set it, so without this reset one test's red
  // icon would still be there in the next.
  void TearDown() override { QApplication::setWindowIcon(QIcon()); }

  // Returns void because googletest's ASSERT macros leave the function with a plain return.
  void write_icon_file(const QByteArray& bytes) const {
    QFile file(QString::fromStdU16String((install_root() / "marquill.png").u16string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  void write_red_icon() const {
    // One solid colour keeps its middle pixel the same at any scale, and PNG, chosen by the file's
    // suffix, is lossless, so the test can compare it with Qt::red exactly.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(
        image.save(QString::fromStdU16String((install_root() / "marquill.png").u16string())));
  }
};

TEST_F(ProgressWindowIconTest, MissingIconLeavesQtsOwnSilently) {
  // Must be made before the window, since the icon is looked for while the window is constructed.
  const QtMessages logged;
  ProgressWindow window(install_root());

  // QWidget::setWindowIcon sets this attribute when given an icon that is not null, so it tells
  // the window's own icon from an inherited one.
  EXPECT_FALSE(window.root->testAttribute(Qt::WA_SetWindowIcon));
  EXPECT_EQ(logged.all(), std::vector<std::string>{});
}

TEST_F(ProgressWindowIconTest, UnreadableIconLeavesQtsOwnSilently) {
  write_icon_file("not a picture at all");
  const QtMessages logged;
  ProgressWindow window(install_root());

  EXPECT_FALSE(window.root->testAttribute(Qt::WA_SetWindowIcon));
  EXPECT_EQ(logged.all(), std::vector<std::string>{});
}

TEST_F(ProgressWindowIconTest, PresentIconBecomesTheWindowsAndTheApplications) {
  write_red_icon();
  ProgressWindow window(install_root());

  ASSERT_TRUE(window.root->testAttribute(Qt::WA_SetWindowIcon));
  EXPECT_EQ(window.root->windowIcon().pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red));
  EXPECT_EQ(QApplication::windowIcon().pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red));
}

// How a run can end once the user closes the window. The exit code tells which way it went: 0
// when the window ended the program, kReturned when the call came back with the window gone.
constexpr int kReturned = 3;
// The call came back but root is still set. A code of its own keeps this apart from 0 and
// kReturned when a case fails.
constexpr int kWindowLeftOver = 4;
// Also serves as the pattern matched against standard error; it has no special regex characters,
// so it matches itself.
constexpr char kBufferedText[] = "written before the close";

struct CloseCase {
  const char* name;
  // Runs in the child process. It posts the close request or has the button clicked, then calls
  // into the window so that the event gets handled.
  std::function<void(ProgressWindow&)> ask_and_let_handle;
  int exit_code;
  // An empty pattern matches any output, so those cases are judged by the exit code alone.
  const char* stderr_pattern;
};

// Without this googletest would print the parameter as raw bytes, since it cannot print a struct
// that holds a std::function.
void PrintTo(const CloseCase& c, std::ostream* out) {
  *out << c.name;
}

void post_close_request(ProgressWindow& window) {
  // postEvent takes ownership of the event, so it must come from new. It only queues the request:
  // nothing happens until a later call on the window handles events.
  QCoreApplication::postEvent(window.root.get(), new QCloseEvent);
}

// Standard error fully buffered, with text in the buffer: only a flush before the end shows it.
void leave_text_in_stderr_buffer() {
  // Static because stderr goes on using the buffer after this function returns.
  static char buffer[BUFSIZ];
  std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
  std::fputs(kBufferedText, stderr);
}

class ProgressWindowDeathTest : public ProgressWindowTest,
                                public ::testing::WithParamInterface<CloseCase> {
 protected:
  void SetUp() override {
    // Qt runs threads of its own; a fresh process is the safe way to get a child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child starts the test program afresh and passes through this
    // SetUp too, so it makes a QApplication of its own before the window.
    ProgressWindowTest::SetUp();
  }
};

TEST_P(ProgressWindowDeathTest, CloseRequest) {
  const CloseCase& c = GetParam();
  // _Exit neither flushes stdio nor runs destructors. The buffered text therefore reaches the
  // parent only if the window flushed it before ending the program, and a call that returns gives
  // 3 or 4, not 0.
  EXPECT_EXIT(
      {
        ProgressWindow window(install_root());
        leave_text_in_stderr_buffer();
        c.ask_and_let_handle(window);
        std::_Exit(window.root ? kWindowLeftOver : kReturned);
      },
      ::testing::ExitedWithCode(c.exit_code), c.stderr_pattern);
}

INSTANTIATE_TEST_SUITE_P(States, ProgressWindowDeathTest,
                         ::testing::Values(CloseCase{"WhilePreparingEndsTheProgram",
                                                     [](ProgressWindow& window) {
                                                       // The request is already queued when
                                                       // start_processing is called, so that call has to
                                                       // handle events for the program to end with 0.
                                                       post_close_request(window);
                                                       window.start_processing(4);
                                                     },
                                                     0, kBufferedText},
                                           CloseCase{"WhileProcessingEndsTheProgram",
                                                     [](ProgressWindow& window) {
                                                       window.start_processing(4);
                                                       window.update("first.mp4", 0, 0, 0, 0.0);
                                                       post_close_request(window);
                                                       // The first update leaves the window open; this one
                                                       // finds the request in the queue and must end the
                                                       // program.
                                                       window.update("second.mp4", 1, 0, 0, 12.0);
                                                     },
                                                     0, kBufferedText},
                                           CloseCase{"WhenCompleteEndsOnlyTheWait",
                                                     [](ProgressWindow& window) {
                                                       window.start_processing(1);
                                                       // The same request as in the cases above, but
                                                       // handled inside show_complete: it ends the wait,
                                                       // the call returns with root null and the child
                                                       // exits with kReturned.
                                                       post_close_request(window);
                                                       window.show_complete(1, 0, 0, 5.0);
                                                     },
                                                     kReturned, ""},
                                           CloseCase{"ByTheCloseButtonEndsOnlyTheWait",
                                                     [](ProgressWindow& window) {
                                                       window.start_processing(1);
                                                       complete_then_click_close(window, [&] {
                                                         window.show_complete(1, 0, 0, 5.0);
                                                       });
                                                     },
                                                     kReturned, ""}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

class WindowProgressDisplayTest : public ProgressWindowTest {};

ProgressData tallies(int success, int skipped, int failed) {
  ProgressData data;
  data.success = success;
  data.skipped = skipped;
  data.failed = failed;
  return data;
}

TEST_F(WindowProgressDisplayTest, PassesTheRunToItsWindowAndUsesTheExistingApplication) {
  const QCoreApplication* existing = QCoreApplication::instance();
  WindowProgressDisplay display(install_root());
  // Qt allows one application object at a time, so the display has to take the existing one;
  // comparing the pointers shows that it was not replaced.
  EXPECT_EQ(QCoreApplication::instance(), existing);
  // There is no window before begin, so window() must not be dereferenced until then.
  EXPECT_EQ(display.window(), nullptr);
  EXPECT_FALSE(display.stop_requested());

  display.begin(3);
  const ProgressWindow& window = *display.window();
  EXPECT_EQ(window.total_files, 3);
  EXPECT_EQ(window.progress_bar->maximum(), 100);

  display.before_file(1, 3, "clip_01.mp4", ProgressData{}, "", 0.0);
  EXPECT_EQ(window.file_label->text(), "clip_01.mp4");
  EXPECT_EQ(window.status_label->text(), "0 / 3 (0%)");

  display.file_succeeded(30.0);
  EXPECT_EQ(window.processing_times, std::vector<double>{30.0});
  // One success of 30 s with two videos left gives 30 * 2 = 60 s, the same as the text passed in,
  // and 1 of 3 is cut to 33%.
  display.before_file(2, 3, "clip_02.mp4", tallies(1, 0, 0), "1m 0s", 31.0);
  EXPECT_EQ(window.status_label->text(), "1 / 3 (33%)");
  EXPECT_EQ(window.time_label->text(), "Estimated time remaining: 1m 0s");
  EXPECT_FALSE(display.stop_requested());

  // The counts 2 + 0 + 1 make 3 of 3, and 95 s is 1m 35s.
  const CompletionView view =
      complete_then_click_close(window, [&] { display.finish(tallies(2, 0, 1), 95.0); });
  EXPECT_EQ(view.status, "3 / 3 (100%)");
  EXPECT_EQ(view.stats, tallies_text(2, 0, 1));
  EXPECT_EQ(view.time, "Total time: 1m 35s");
  // The display did not make this application, so it must still be there after finish.
  EXPECT_EQ(QCoreApplication::instance(), existing);
}

TEST(WindowProgressDisplayDeathTest, MakesTheApplicationWhenThereIsNoneAndEndsItAfterTheWindow) {
  // The fresh process runs this test alone, without the fixture that makes a QApplication. A
  // forked child would inherit one left by earlier tests, and none_before would be false.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The inner block ends the display's life before the application is looked for again, so ended
  // shows whether the display took down what it made. If any of the three conditions fails, the
  // child exits with 1 instead of kReturned.
  EXPECT_EXIT(
      {
        const bool none_before = QCoreApplication::instance() == nullptr;
        bool made = false;
        {
          WindowProgressDisplay display(std::filesystem::temp_directory_path());
          made = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
          display.begin(1);
          display.before_file(1, 1, "clip.mp4", ProgressData{}, "", 0.0);
        }
        const bool ended = QCoreApplication::instance() == nullptr;
        std::_Exit(none_before && made && ended ? kReturned : 1);
      },
      ::testing::ExitedWithCode(kReturned), "");
}

}  // namespace
}  // namespace marquill
