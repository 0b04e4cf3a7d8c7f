#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/interrupt.h"
#include "platform/paths.h"
#include "progress/progress_window.h"
#include "test_support.h"
#include "windows_support.h"

namespace marquill {
namespace {

using testing::TempDir;

const std::string kTitle = "Corvanta Marquill";

std::filesystem::path source_dir() {
  return path_from_utf8(MARQUILL_SOURCE_DIR);
}

int buttons_of(HWND root) {
  int count = 0;
  EnumChildWindows(
      root,
      [](HWND child, LPARAM counter) {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        if (std::wstring_view(name) == L"Button") ++*reinterpret_cast<int*>(counter);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count;
}

// What the window showed while show_complete waited, read from a second thread as the user
// would see it, before that thread ended the wait as the user would.
struct Completion {
  std::optional<WindowView> view;
  int buttons = 0;
};

enum class Dismissal { click_close, close_window };

// Runs complete (which ends in show_complete) while a second thread waits for the Close button,
// reads the window and then dismisses it. Gives up after ten seconds rather than hanging.
Completion complete_and_dismiss(ProgressWindow& window, Dismissal dismissal,
                                const std::function<void()>& complete) {
  HWND root = window.handle();
  Completion seen;
  std::thread user([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!view_of(root).close_button_shown) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    seen.view = view_of(root);
    seen.buttons = buttons_of(root);
    if (dismissal == Dismissal::click_close) {
      PostMessageW(FindWindowExW(root, nullptr, L"Button", L"Close"), BM_CLICK, 0, 0);
    } else {
      PostMessageW(root, WM_CLOSE, 0, 0);
    }
  });
  complete();
  user.join();
  return seen;
}

TEST(ProgressWindow, OpensOnTopPreparingWithABusyBarAndNoIconWhenThereIsNone) {
  TempDir install;
  ProgressWindow window(install.path());
  const WindowView view = window.view();
  EXPECT_EQ(view.title, kTitle);
  EXPECT_EQ(view.file, "Preparing files...");
  EXPECT_TRUE(view.bar_busy);
  EXPECT_TRUE(view.top_most);
  EXPECT_FALSE(view.close_button_shown);
  EXPECT_FALSE(view.has_icon);
  EXPECT_EQ(view.status, "");
  EXPECT_EQ(view.stats, "");
  EXPECT_EQ(view.time, "");
  EXPECT_TRUE(IsWindowVisible(window.handle()));
  // The picture of this state for the README, when the suite is asked for pictures.
  if (std::optional<std::string> pictures = environment_variable("MARQUILL_PICTURES")) {
    window.pump_messages();
    testing::save_window_picture(window.handle(),
                                 path_from_utf8(*pictures) / "progress_window_preparing.bmp");
  }
  RECT client{};
  GetClientRect(window.handle(), &client);
  EXPECT_EQ(client.right - client.left, 500);
  EXPECT_EQ(client.bottom - client.top, 350);
}

TEST(ProgressWindow, TakesItsIconFromThePictureAtTheInstallRoot) {
  ProgressWindow window(source_dir());
  EXPECT_TRUE(window.view().has_icon);
}

TEST(ProgressWindow, StartProcessingTurnsTheBusyBarIntoACountFromZero) {
  TempDir install;
  ProgressWindow window(install.path());
  window.start_processing(5);
  EXPECT_EQ(window.total_files, 5);
  EXPECT_FALSE(window.view().bar_busy);
  EXPECT_EQ(window.view().bar_value, 0);
}

struct UpdateCase {
  const char* name;
  int total;
  int success, skipped, failed;
  std::string estimate;  // as the batch gives it
  std::string status;
  std::string stats;
  int bar;
  std::string time;
};

void PrintTo(const UpdateCase& c, std::ostream* out) {
  *out << c.name;
}

class ProgressWindowUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(ProgressWindowUpdate, ShowsCountTalliesBarAndEstimate) {
  const UpdateCase& c = GetParam();
  TempDir install;
  ProgressWindow window(install.path());
  window.start_processing(c.total);
  // A name with characters outside every ANSI code page, and an ampersand that must stay one.
  const std::string name = "Kamera \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC & co.mp4";
  window.update(name, c.success, c.skipped, c.failed, c.estimate);
  const WindowView view = window.view();
  EXPECT_EQ(view.file, name);
  EXPECT_EQ(view.status, c.status);
  EXPECT_EQ(view.stats, c.stats);
  EXPECT_EQ(view.bar_value, c.bar);
  EXPECT_EQ(view.time, c.time);
}

INSTANTIATE_TEST_SUITE_P(
    States, ProgressWindowUpdate,
    ::testing::Values(UpdateCase{"ThirdOfFourAfterTwoSuccesses", 4, 2, 0, 0, "1m 10s",
                                 "2 / 4 (50%)", "\xE2\x9C\x93 2  \xE2\x8A\x98 0  \xE2\x9C\x97 0",
                                 50, "Estimated time remaining: 1m 10s"},
                      UpdateCase{"OneMinuteSuccessOfFour", 4, 1, 0, 0, "3m 0s", "1 / 4 (25%)",
                                 "\xE2\x9C\x93 1  \xE2\x8A\x98 0  \xE2\x9C\x97 0", 25,
                                 "Estimated time remaining: 3m 0s"},
                      UpdateCase{"NoEstimateYetShowsNone", 4, 0, 1, 1, "", "2 / 4 (50%)",
                                 "\xE2\x9C\x93 0  \xE2\x8A\x98 1  \xE2\x9C\x97 1", 50, ""},
                      UpdateCase{"PercentIsCutTowardZero", 3, 0, 0, 1, "", "1 / 3 (33%)",
                                 "\xE2\x9C\x93 0  \xE2\x8A\x98 0  \xE2\x9C\x97 1", 33, ""},
                      UpdateCase{"NoCountBeforeStart", 0, 0, 0, 0, "", "0 / 0 (0%)",
                                 "\xE2\x9C\x93 0  \xE2\x8A\x98 0  \xE2\x9C\x97 0", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressWindow, AnEmptyEstimateKeepsTheOneShown) {
  TempDir install;
  ProgressWindow window(install.path());
  window.start_processing(2);
  window.update("b.mp4", 1, 0, 0, "0m 30s");
  window.update("b.mp4", 2, 0, 0, "");
  EXPECT_EQ(window.view().time, "Estimated time remaining: 0m 30s");
}

TEST(ProgressWindow, AllSkippedRunCompletesFullWithTotalTimeAndOneCloseButton) {
  TempDir install;
  ProgressWindow window(install.path());
  window.start_processing(3);
  for (int done = 0; done < 3; ++done) window.update("v.mp4", 0, done, 0, "");
  EXPECT_EQ(window.view().time, "");
  HWND root = window.handle();
  const Completion seen = complete_and_dismiss(window, Dismissal::click_close,
                                               [&] { window.show_complete(0, 3, 0, 75.9); });
  ASSERT_TRUE(seen.view) << "the Close button never appeared";
  EXPECT_EQ(seen.view->file, "Processing Complete!");
  EXPECT_EQ(seen.view->status, "3 / 3 (100%)");
  EXPECT_EQ(seen.view->bar_value, 100);
  EXPECT_EQ(seen.view->stats, "\xE2\x9C\x93 0  \xE2\x8A\x98 3  \xE2\x9C\x97 0");
  EXPECT_EQ(seen.view->time, "Total time: 1m 15s");
  EXPECT_EQ(seen.buttons, 1);
  // The click ended the wait and took the window away; a second completion returns at once.
  EXPECT_EQ(window.handle(), nullptr);
  EXPECT_FALSE(IsWindow(root));
  window.show_complete(0, 3, 0, 75.9);
}

TEST(ProgressWindow, CompletionWithoutTotalTimeKeepsTheEstimateAndAnEmptyRunLeavesTheBarEmpty) {
  TempDir install;
  ProgressWindow window(install.path());
  window.start_processing(2);
  window.update("b.mp4", 1, 0, 0, "1m 30s");
  const Completion seen = complete_and_dismiss(
      window, Dismissal::click_close, [&] { window.show_complete(0, 0, 0, std::nullopt); });
  ASSERT_TRUE(seen.view) << "the Close button never appeared";
  EXPECT_EQ(seen.view->status, "0 / 2 (100%)");
  EXPECT_EQ(seen.view->bar_value, 0);
  EXPECT_EQ(seen.view->time, "Estimated time remaining: 1m 30s");
}

TEST(ProgressWindow, ClosingTheCompletedWindowOnlyClosesIt) {
  TempDir install;
  ProgressWindow window(install.path());
  window.start_processing(1);
  const Completion seen = complete_and_dismiss(window, Dismissal::close_window,
                                               [&] { window.show_complete(1, 0, 0, 5.0); });
  EXPECT_TRUE(seen.view);
  EXPECT_EQ(window.handle(), nullptr);
  EXPECT_FALSE(window.should_stop);
}

// The close request is handled at the next call that lets the window run (or while the run
// waits for FFmpeg): the window goes and the run is asked to stop. In a child process, since the
// request lasts for the process.
TEST(ProgressWindowDeathTest, ClosingWhileProcessingClosesTheWindowAndStopsTheRun) {
  TempDir install;
  const auto close_while_processing = [&] {
    ProgressWindow window(install.path());
    window.start_processing(3);
    PostMessageW(window.handle(), WM_CLOSE, 0, 0);
    window.update("a.mp4", 0, 0, 0, "");
    const bool stopped = window.handle() == nullptr && window.should_stop &&
                         stop_reason().kind == StopReason::Kind::window_closed;
    window.show_videos({{"a.mp4", 0.5, {}, {}}});  // a closed window takes no more updates
    std::exit(stopped ? 0 : 1);
  };
  EXPECT_EXIT(close_while_processing(), ::testing::ExitedWithCode(0), "");
}

TEST(ProgressWindow, BarMovesWithinTheCurrentVideo) {
  TempDir install;
  ProgressWindow window(install.path());
  window.start_processing(4);
  window.update("c.mp4", 2, 0, 0, "");
  window.show_videos({{"c.mp4", 0.5, {}, {}}});
  const WindowView view = window.view();
  EXPECT_EQ(view.bar_value, 62);
  EXPECT_EQ(view.status, "2 / 4 (50%), current video 50%");
  EXPECT_EQ(view.video_names, std::vector<std::string>{"c.mp4"});
  EXPECT_EQ(view.video_bars, std::vector<int>{50});
}

// Each video in flight has a row with its own bar; the overall bar counts their shares too. The
// window grows for more rows than its size holds, and the last one counts the rest.
TEST(ProgressWindow, ARowForEachVideoInFlight) {
  TempDir install;
  ProgressWindow window(install.path());
  window.start_processing(20);
  window.update("b.mp4", 1, 0, 0, "");
  window.show_videos({{"a.mp4", 0.25, {}, {}}, {"b.mp4", 0.75, {}, {}}});
  WindowView view = window.view();
  EXPECT_EQ(view.video_names, (std::vector<std::string>{"a.mp4", "b.mp4"}));
  EXPECT_EQ(view.video_bars, (std::vector<int>{25, 75}));
  EXPECT_EQ(view.bar_value, 10);
  EXPECT_EQ(view.file, "2 videos at once");
  EXPECT_EQ(view.status, "1 / 20 (5%)");

  window.show_tallies(2, 0, 0, "1m 0s");
  window.show_videos({{"b.mp4", 0.8, {}, {}}});
  view = window.view();
  EXPECT_EQ(view.video_names, std::vector<std::string>{"b.mp4"});
  EXPECT_EQ(view.stats, "\xE2\x9C\x93 2  \xE2\x8A\x98 0  \xE2\x9C\x97 0");
  EXPECT_EQ(view.time, "Estimated time remaining: 1m 0s");

  std::vector<VideoProgress> many;
  for (int i = 0; i < 10; ++i) {
    std::string name(1, 'v');  // appended, which g++ 12 does not misread as overlapping copies
    name += std::to_string(i);
    name += ".mp4";
    many.push_back({name, 0.5, {}, {}});
  }
  window.show_videos(many);
  view = window.view();
  ASSERT_EQ(view.video_names.size(), 8u);
  EXPECT_EQ(view.video_names.back(), "and 3 more");
  RECT client{};
  GetClientRect(window.handle(), &client);
  EXPECT_GT(client.bottom - client.top, 350);
}

}  // namespace
}  // namespace marquill
