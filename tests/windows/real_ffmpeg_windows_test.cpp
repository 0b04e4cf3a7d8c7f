// The program as a Windows user runs it: marquill.exe with a real FFmpeg for Windows beside it, on
// clips made by the clip tool, its progress window on the screen. scripts/lib/windows_tests.sh
// builds that FFmpeg, makes the clips and names both here through the environment; without them
// these tests skip.
//   MARQUILL_WINDOWS_FFMPEG  the ffmpeg.exe built from Debian's sources
//   MARQUILL_CLIPS           dock.mp4: H.264, camera "Dock 2", 1700000000, UTC-5;
//                            "Tor Süd Ωμέγα.mp4": 10-bit HEVC with sound, camera "Tor Süd",
//                            1600000000, UTC+2
//   MARQUILL_COPIES          where the captioned copies are left, for the script to decode
//   MARQUILL_PICTURES        where pictures of the window's states go, when set

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "platform/paths.h"
#include "progress/progress_window.h"
#include "test_support.h"
#include "windows_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Greek is outside the ANSI code page of a Western Windows: the name only survives through the
// wide-character API. ("\xC3\xBC" is ü, then Ωμέγα.)
const std::string kHevcName =
    "Tor S\xC3\xBC"
    "d \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1";
const std::string kHevcClip = kHevcName + ".mp4";
const std::string kHevcCopy = kHevcName + "_overlay.mp4";

std::optional<fs::path> setting(const char* name) {
  std::optional<std::string> value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return path_from_utf8(*value);
}

// What the watcher saw of the window while the program ran.
struct WindowStates {
  bool processing_seen = false;
  bool always_on_top = true;
  std::set<std::string> files_shown;
  std::optional<WindowView> completion;
};

void record(WindowStates& states, HWND window, const std::optional<fs::path>& pictures) {
  const WindowView view = view_of(window);
  if (view.close_button_shown) {
    states.always_on_top = states.always_on_top && view.top_most;
    if (!states.completion && pictures) {
      testing::save_window_picture(window, *pictures / "progress_window_complete.bmp");
    }
    states.completion = view;
    return;
  }
  // Between show_complete's first text and its Close button the window is in neither state.
  if (view.bar_busy || view.status.empty() || view.file == "Processing Complete!") return;
  // Judged from the states a user reads, not the first moments while the window is made and shown
  // (its bar still busy): once, under load, Wine reported the window without its on-top style then.
  states.always_on_top = states.always_on_top && view.top_most;
  // The second video's state, with the bar half full, is the one kept as a picture.
  if (pictures && (!states.processing_seen || view.status == "1 / 2 (50%)")) {
    testing::save_window_picture(window, *pictures / "progress_window_processing.bmp");
  }
  states.processing_seen = true;
  // Each video in flight has a row of its own, one at a time or several at once.
  states.files_shown.insert(view.video_names.begin(), view.video_names.end());
}

bool has_entry(const std::string& log, const std::string& text) {
  return log.find("] " + text + "\n") != std::string::npos;
}

// marquill.exe with the FFmpeg for Windows beside it, in dir/install, as the installer puts them.
fs::path install_with(const fs::path& dir, const fs::path& ffmpeg) {
  const fs::path install = dir / "install";
  fs::create_directories(install);
  fs::copy_file(testing::marquill_executable(), install / "marquill.exe");
  fs::copy_file(ffmpeg, install / "ffmpeg.exe");
  return install;
}

TEST(RealFfmpeg, CaptionsH264AndHevcClipsWhileTheWindowShowsTheRun) {
  const std::optional<fs::path> ffmpeg = setting("MARQUILL_WINDOWS_FFMPEG");
  const std::optional<fs::path> clips = setting("MARQUILL_CLIPS");
  if (!ffmpeg || !clips) {
    GTEST_SKIP() << "no FFmpeg for Windows: scripts/lib/windows_tests.sh builds one";
  }
  TempDir dir;
  const fs::path install = install_with(dir.path(), *ffmpeg);
  const fs::path videos = dir / "videos";
  fs::copy(*clips, videos);

  WindowStates states;
  const std::optional<fs::path> pictures = setting("MARQUILL_PICTURES");
  const testing::ProgramRun run =
      testing::run_closing_window({path_to_utf8(install / "marquill.exe"), path_to_utf8(videos)},
                                  [&](HWND window) { record(states, window, pictures); });
  ASSERT_EQ(run.status, 0) << run.out;

  const std::string log = testing::read_file(install / "overlay_log.txt");
  EXPECT_TRUE(has_entry(log, "Camera: Dock 2, Date: 11-14-2023, Time: 17:13:20, GMT Offset: -5"))
      << log;
  EXPECT_TRUE(has_entry(log,
                        "Camera: Tor S\xC3\xBC"
                        "d, Date: 09-13-2020, Time: 14:26:40, GMT Offset: 2"))
      << log;
  EXPECT_TRUE(has_entry(log,
                        "Video is 10-bit 4:2:0, encoding it as 8-bit 4:2:0 so that every player "
                        "can play the copy"))
      << log;
  const fs::path copies = videos / "with_overlay";
  for (const std::string& copy : {std::string("dock_overlay.mp4"), kHevcCopy}) {
    EXPECT_NE(log.find("Created: " + copy + " in with_overlay/"), std::string::npos) << log;
    EXPECT_GT(fs::file_size(copies / path_from_utf8(copy)), 10000u) << copy;
  }
  EXPECT_TRUE(has_entry(log, "[  OK  ] Success: 2  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0"))
      << log;

  EXPECT_TRUE(states.processing_seen);
  EXPECT_TRUE(states.always_on_top);
  EXPECT_EQ(states.files_shown, (std::set<std::string>{"dock.mp4", kHevcClip}));
  ASSERT_TRUE(states.completion) << "the window never reached its completion state";
  EXPECT_EQ(states.completion->file, "Processing Complete!");
  EXPECT_EQ(states.completion->status, "2 / 2 (100%)");
  EXPECT_EQ(states.completion->bar_value, 100);
  EXPECT_EQ(states.completion->stats, "\xE2\x9C\x93 2  \xE2\x8A\x98 0  \xE2\x9C\x97 0");
  EXPECT_TRUE(states.completion->time.starts_with("Total time: ")) << states.completion->time;

  if (const std::optional<fs::path> keep = setting("MARQUILL_COPIES")) {
    fs::copy(copies, *keep, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
  }
}

// The FFmpeg for Windows carries NVENC, which Wine has no driver for: its trial fails with
// FFmpeg's own reason, and libx264 makes the copy.
TEST(RealFfmpeg, AutoEncoderTriesNvencAndCaptionsWithLibx264) {
  const std::optional<fs::path> ffmpeg = setting("MARQUILL_WINDOWS_FFMPEG");
  const std::optional<fs::path> clips = setting("MARQUILL_CLIPS");
  if (!ffmpeg || !clips) {
    GTEST_SKIP() << "no FFmpeg for Windows: scripts/lib/windows_tests.sh builds one";
  }
  if (!testing::under_wine()) GTEST_SKIP() << "Windows itself may have an NVIDIA driver";
  TempDir dir;
  const fs::path install = install_with(dir.path(), *ffmpeg);
  const fs::path videos = dir / "videos";
  fs::create_directories(videos);
  fs::copy_file(*clips / "dock.mp4", videos / "dock.mp4");

  const testing::ProgramRun run = testing::run_closing_window(
      {path_to_utf8(install / "marquill.exe"), "--encoder", "auto", path_to_utf8(videos)});
  ASSERT_EQ(run.status, 0) << run.out;

  const std::string log = testing::read_file(install / "overlay_log.txt");
  EXPECT_TRUE(has_entry(log, "Encoder h264_nvenc: not usable here (Cannot load nvcuda.dll)"))
      << log;
  EXPECT_TRUE(has_entry(log, "Encoding with libx264 (tried: h264_nvenc)")) << log;
  EXPECT_TRUE(has_entry(log, "[  OK  ] Success: 1  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0"))
      << log;
  const std::string table = testing::read_file(videos / "with_overlay" / "captions.csv");
  EXPECT_TRUE(table.ends_with(",libx264\r\n")) << table;
}

}  // namespace
}  // namespace marquill
