#include <gtest/gtest.h>

#include <fstream>

#include "camera_clip.h"
#include "encode/mp4_check.h"
#include "platform/paths.h"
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
                         {"FAKE_FFMPEG_ARGS_TO", path_to_utf8(dir / "last_args.bin")}}};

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
  // FFmpeg wrote into the run's own temporary file, named absolutely; only the copy is left.
  const std::string target = testing::nul_terminated_strings(dir / "last_args.bin").back();
  EXPECT_TRUE(target.starts_with("file:" + path_to_utf8(videos / "with_overlay" / ".mq-")))
      << target;
  EXPECT_EQ(
      std::distance(fs::directory_iterator(videos / "with_overlay"), fs::directory_iterator()), 1);
}

TEST_F(PackagedRun, SecondRunSkipsTheVideoNamingTheCopyWithABackslash) {
  run();
  run();
  EXPECT_TRUE(has_entry(
      log(), "Skipping " + kVideo + " - overlay already exists at with_overlay\\" + kCopy + "\n"))
      << log();
}

}  // namespace
}  // namespace marquill
