#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "camera_clip.h"
#include "core/output_naming.h"
#include "mp4/file_check.h"
#include "platform/paths.h"
#include "progress/progress_window.h"
#include "test_support.h"
#include "windows_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TempDir;

// "Dock ☂", the name the stand-in's stream carries, and a video name with characters from
// outside every ANSI code page.
const std::string kCamera = "Dock \xE2\x98\x82";
const std::string kVideo = "Kamera \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC.mp4";
const std::string kCopy = "Kamera \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC_overlay.mp4";

// An installed copy of the program, with the stand-in as its ffmpeg.exe, run on one video in a
// folder of its own. The stand-in writes a stream holding one camera record whenever it is asked
// for the video's stream, and creates the output file of an encode.
class PackagedRun : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path install = dir.path() / path_from_utf8("Marquill \xC3\xA9");
  const fs::path videos = dir / "clips";
  const fs::path stream = dir / "stream.h264";
  ScopedEnvironment env{{{"FAKE_FFMPEG_STDOUT_FROM", path_to_utf8(stream)},
                         {"FAKE_FFMPEG_WRITE_OUTPUT", "1"},
                         {"FAKE_FFMPEG_ENCODE_ARGS_TO", path_to_utf8(dir / "encode_args.bin")}}};

  void SetUp() override {
    fs::create_directories(install);
    fs::create_directories(videos);
    fs::copy_file(testing::marquill_executable(), install / "marquill.exe");
    fs::copy_file(testing::fake_ffmpeg(), install / "ffmpeg.exe");
    std::ofstream(videos / path_from_utf8(kVideo)) << "x";
    write_stream();
  }

  // The probe wants more than a thousand bytes before it takes the stream for H.264.
  void write_stream() const {
    clip::CameraRecord record{.name = kCamera, .start_time = 1700000000, .gmt_offset = -5};
    std::vector<std::uint8_t> bytes(2000, 0xAA);
    std::vector<std::uint8_t> nal =
        clip::camera_sei_nal(clip::Codec::h264, clip::camera_payload(record));
    bytes.insert(bytes.end(), nal.begin(), nal.end());
    std::ofstream(stream, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // Runs the program in the videos' folder on the one video; returns its standard output.
  std::string run() const {
    testing::ScopedWorkingFolder here(videos);
    const testing::ProgramRun run =
        testing::run_closing_window({path_to_utf8(install / "marquill.exe"), kVideo});
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out;
  }

  std::string log() const { return testing::read_file(install / "overlay_log.txt"); }
};

// Whether a log entry (after its timestamp) starts with the text; a text ending in a line break
// is a whole entry.
bool has_entry(const std::string& text, const std::string& start) {
  return text.find("] " + start) != std::string::npos;
}

TEST_F(PackagedRun, TakesFfmpegFromBesideItselfAndLogsThere) {
  run();
  const std::string text = log();
  EXPECT_TRUE(has_entry(text, "Using ffmpeg: " + path_to_utf8(install / "ffmpeg.exe") + "\n"))
      << text;
  EXPECT_NE(text.find("Arguments received: ["), std::string::npos) << text;
  EXPECT_NE(text.find(", '" + kVideo + "']\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(videos / "overlay_log.txt"));
}

TEST_F(PackagedRun, CaptionsTheVideoWithTheCameraNameFromItsStream) {
  const std::string out = run();
  const std::string camera_entry =
      "Camera: " + kCamera + ", Date: 11-14-2023, Time: 17:13:20, GMT Offset: -5\n";
  EXPECT_TRUE(has_entry(log(), camera_entry)) << log();
  EXPECT_TRUE(has_entry(out, camera_entry)) << out;
  EXPECT_TRUE(has_entry(log(), "Created: " + kCopy + " in with_overlay/ (took ")) << log();
  const fs::path copy = videos / "with_overlay" / path_from_utf8(kCopy);
  EXPECT_TRUE(check_mp4_file(copy).whole());
  EXPECT_NE(testing::read_file(copy).find("encoded"), std::string::npos);
  // FFmpeg wrote into the run's own temporary file, named absolutely; only the copy and the
  // record table are left.
  const std::string target = testing::nul_terminated_strings(dir / "encode_args.bin").back();
  EXPECT_TRUE(target.starts_with(
      "file:" + path_to_utf8(videos / "with_overlay" / temporary_prefix(path_from_utf8(kVideo)))))
      << target;
  EXPECT_EQ(
      std::distance(fs::directory_iterator(videos / "with_overlay"), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::exists(videos / "with_overlay" / "captions.csv"));
}

// The program holds the source open without sharing deletion or writing while FFmpeg reads it,
// so nobody can swap its name for another file meanwhile; the run still works.
TEST_F(PackagedRun, SourceCannotBeRenamedWhileTheRunReadsIt) {
  ScopedEnvironment rename({{"FAKE_FFMPEG_RENAME_INPUT", path_to_utf8(dir / "rename.txt")}});
  run();
  EXPECT_EQ(testing::read_file(dir / "rename.txt"), "refused");
  EXPECT_TRUE(has_entry(log(), "Created: " + kCopy + " in with_overlay/ (took ")) << log();
  EXPECT_TRUE(fs::exists(videos / path_from_utf8(kVideo)));
}

TEST_F(PackagedRun, SecondRunSkipsTheVideoNamingTheCopyWithABackslash) {
  run();
  run();
  EXPECT_TRUE(has_entry(
      log(), "Skipping " + kVideo + " - overlay already exists at with_overlay\\" + kCopy + "\n"))
      << log();
}

bool holds_temporary_file(const fs::path& folder) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (is_temporary_of(path_from_utf8(kVideo), entry.path().filename())) return true;
  }
  return false;
}

// While the program waits for FFmpeg, its window goes on answering: a message sent to it then is
// handled within a second, every time. How many are sent in the encode's 3 s depends on how busy
// the machine is; a handful is enough to show the window was asked while the encode ran.
TEST_F(PackagedRun, WindowAnswersWhileFfmpegWorks) {
  ScopedEnvironment slow({{"FAKE_FFMPEG_ENCODE_SLEEP_MS", "3000"}});
  std::atomic<int> answered = 0;
  std::atomic<int> unanswered = 0;
  testing::ScopedWorkingFolder here(videos);
  const testing::ProgramRun run = testing::run_closing_window(
      {path_to_utf8(install / "marquill.exe"), kVideo}, [&](HWND window) {
        if (view_of(window).file != kVideo) return;
        DWORD_PTR result = 0;
        const bool ok =
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
        ++(ok ? answered : unanswered);
      });
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_GE(answered.load(), 5);
  EXPECT_EQ(unanswered.load(), 0);
}

// Closing the window while a video is encoded ends the run at once and cleanly: FFmpeg is ended,
// its temporary file removed, the cancellation logged, and the exit status is 0.
TEST_F(PackagedRun, ClosingTheWindowDuringAnEncodeStopsTheRunCleanly) {
  const fs::path pid_file = dir / "ffmpeg.pid";
  ScopedEnvironment slow({{"FAKE_FFMPEG_ENCODE_SLEEP_MS", "60000"},
                          {"FAKE_FFMPEG_ENCODE_PID_TO", path_to_utf8(pid_file)}});
  const fs::path output_folder = videos / "with_overlay";
  std::atomic<bool> closed = false;
  testing::ScopedWorkingFolder here(videos);
  const auto begin = std::chrono::steady_clock::now();
  const testing::ProgramRun run = testing::run_closing_window(
      {path_to_utf8(install / "marquill.exe"), kVideo}, [&](HWND window) {
        // Once the encode's stand-in has said who it is, so that its end can be checked.
        if (closed || !holds_temporary_file(output_folder) ||
            testing::read_file(pid_file).empty()) {
          return;
        }
        PostMessageW(window, WM_CLOSE, 0, 0);
        closed = true;
      });
  ASSERT_TRUE(closed.load());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(40))
      << "the encode's stand-in was not ended";
  EXPECT_FALSE(holds_temporary_file(output_folder));
  EXPECT_FALSE(fs::exists(output_folder / path_from_utf8(kCopy)));
  EXPECT_TRUE(has_entry(log(), "Processing cancelled by user\n")) << log();
  HANDLE ffmpeg =
      OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(testing::read_file(pid_file))));
  if (ffmpeg != nullptr) {
    EXPECT_EQ(WaitForSingleObject(ffmpeg, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(ffmpeg);
  }
}

// Closing the window while the video's stream is read, from an FFmpeg that writes without end
// and so blocks once nobody reads its pipe: the run ends at once, FFmpeg with it, and the
// output folder it made goes again.
TEST_F(PackagedRun, ClosingTheWindowWhileTheStreamIsReadStopsTheRunCleanly) {
  const fs::path pid_file = dir / "ffmpeg.pid";
  ScopedEnvironment endless({{"FAKE_FFMPEG_STREAM_PID_TO", path_to_utf8(pid_file)}});
  std::atomic<bool> closed = false;
  testing::ScopedWorkingFolder here(videos);
  const auto begin = std::chrono::steady_clock::now();
  const testing::ProgramRun run = testing::run_closing_window(
      {path_to_utf8(install / "marquill.exe"), kVideo}, [&](HWND window) {
        if (closed || !fs::exists(pid_file)) return;
        PostMessageW(window, WM_CLOSE, 0, 0);
        closed = true;
      });
  ASSERT_TRUE(closed.load());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  EXPECT_FALSE(fs::exists(videos / "with_overlay"));
  EXPECT_TRUE(has_entry(log(), "Processing cancelled by user\n")) << log();
  EXPECT_FALSE(has_entry(log(), "Processed ")) << "the stop came while the stream was read";
  HANDLE ffmpeg =
      OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(testing::read_file(pid_file))));
  if (ffmpeg != nullptr) {
    EXPECT_EQ(WaitForSingleObject(ffmpeg, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(ffmpeg);
  }
}

// Whether the process whose id the file holds has ended; true when it is gone altogether.
bool process_ended(const fs::path& pid_file) {
  HANDLE process =
      OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(testing::read_file(pid_file))));
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// Ctrl-C in the program's console while the video's stream is read, from an FFmpeg that writes
// without end: the run ends at once with Ctrl-C's status, FFmpeg with it, and nothing is left
// in the folder.
TEST_F(PackagedRun, CtrlCWhileTheStreamIsReadStopsTheRunCleanly) {
  const fs::path pid_file = dir / "ffmpeg.pid";
  ScopedEnvironment endless({{"FAKE_FFMPEG_STREAM_PID_TO", path_to_utf8(pid_file)}});
  std::atomic<int> pressed = -1;
  testing::ScopedWorkingFolder here(videos);
  const auto begin = std::chrono::steady_clock::now();
  const testing::ProgramRun run = testing::run_closing_window(
      {path_to_utf8(install / "marquill.exe"), kVideo}, [&](HWND window) {
        if (pressed != -1 || testing::read_file(pid_file).empty()) return;
        pressed = testing::press_ctrl_c(testing::process_of(window));
      });
  ASSERT_EQ(pressed.load(), 0) << "the helper could not press Ctrl-C";
  EXPECT_EQ(run.status, 130) << run.out;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  EXPECT_FALSE(fs::exists(videos / "with_overlay"));
  EXPECT_TRUE(has_entry(log(), "Processing interrupted\n")) << log();
  EXPECT_FALSE(has_entry(log(), "Processed ")) << "the stop came while the stream was read";
  EXPECT_TRUE(process_ended(pid_file));
}

// Once the run is complete its window waits for the user; a Ctrl-C then ends the program too,
// with the run's own status, since all its work was done.
TEST_F(PackagedRun, CtrlCOnTheCompletedWindowEndsTheProgram) {
  std::atomic<int> pressed = -1;
  testing::ScopedWorkingFolder here(videos);
  const testing::ProgramRun run = testing::run_closing_window(
      {path_to_utf8(install / "marquill.exe"), kVideo},
      [&](HWND window) {
        if (pressed != -1 || !view_of(window).close_button_shown) return;
        pressed = testing::press_ctrl_c(testing::process_of(window));
      },
      testing::WhenComplete::leave);
  ASSERT_EQ(pressed.load(), 0) << "the helper could not press Ctrl-C";
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(check_mp4_file(videos / "with_overlay" / path_from_utf8(kCopy)).whole());
}

// Started from a console with no videos, the program waits for Enter; a Ctrl-C there ends it.
// Its console here is one of its own, hidden, which nobody types into.
TEST_F(PackagedRun, CtrlCAtThePressEnterPromptEndsTheProgram) {
  const fs::path empty = dir / "empty";
  fs::create_directories(empty);
  std::wstring command = L"\"" + (install / "marquill.exe").wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, empty.c_str(), &startup, &started));
  CloseHandle(started.hThread);
  for (int waited = 0; waited < 600 && !has_entry(log(), "No videos: "); ++waited) Sleep(50);
  ASSERT_TRUE(has_entry(log(), "No videos: No .mp4 files to process\n")) << log();
  EXPECT_EQ(WaitForSingleObject(started.hProcess, 1000), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the program did not wait for Enter";
  EXPECT_EQ(testing::press_ctrl_c(started.dwProcessId), 0);
  const DWORD ended = WaitForSingleObject(started.hProcess, 20000);
  EXPECT_EQ(ended, static_cast<DWORD>(WAIT_OBJECT_0)) << "Ctrl-C did not end the wait";
  DWORD status = 0;
  GetExitCodeProcess(started.hProcess, &status);
  if (ended != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 1);
  EXPECT_EQ(status, 0u);
  CloseHandle(started.hProcess);
}

}  // namespace
}  // namespace marquill
