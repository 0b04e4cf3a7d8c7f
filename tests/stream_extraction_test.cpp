#include "metadata/stream_extraction.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::TempDir;

constexpr std::size_t kMiB = 1048576;

// The stream exactly as the extraction pass gets it from FFmpeg.
std::vector<unsigned char> extracted_stream(const fs::path& video, std::string_view codec) {
  std::string kind(codec);
  return testing::program_output({testing::test_ffmpeg().string(), "-i", video.string(), "-c:v",
                                  "copy", "-bsf:v", kind + "_mp4toannexb", "-f", kind, "-"});
}

long count_entries(const CapturedLog& log, std::string_view prefix) {
  return std::count_if(log.entries.begin(), log.entries.end(),
                       [&](const std::string& entry) { return entry.starts_with(prefix); });
}

class StreamExtraction : public ::testing::Test {
 protected:
  TempDir dir;
  CapturedLog captured;
  ExtractionSetup setup{testing::test_ffmpeg(), captured.target};
};

TEST_F(StreamExtraction, H264ClipGivesItsCameraRecord) {
  testing::make_clip(dir / "cam.mp4", {"--codec", "h264", "--name", "Dock 2", "--time",
                                       "1700000000", "--offset", "-5"});
  EXPECT_EQ(probe_stream_kind(setup, dir / "cam.mp4"), kH264Stream);
  EXPECT_TRUE(captured.has("  Detected H.264 codec, using h264_mp4toannexb"));

  auto record = extract_sei_info(setup, dir / "cam.mp4");
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (SeiInfo{"Dock 2", "11-14-2023", "17:13:20", -5}));
  EXPECT_TRUE(captured.has("  First SEI metadata found: " + describe(*record)));
  EXPECT_TRUE(captured.has("Processed 1 chunk(s) of video data"));
}

TEST_F(StreamExtraction, HevcClipWithAudioIsFoundAfterTheH264ProbeFails) {
  testing::make_clip(dir / "hevc.mp4", {"--codec", "hevc", "--audio", "--name", "Caf\xC3\xA9 Nord",
                                        "--time", "1700000000", "--offset", "3"});
  auto record = extract_sei_info(setup, dir / "hevc.mp4");
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (SeiInfo{"Caf\xC3\xA9 Nord", "11-15-2023", "01:13:20", 3}));
  long failed = captured.index_of("  H.264 extraction failed, trying HEVC...");
  long detected = captured.index_of("  Detected HEVC codec, using hevc_mp4toannexb");
  ASSERT_GE(failed, 0);
  EXPECT_GT(detected, failed);
}

TEST_F(StreamExtraction, ClipWithoutCameraMessagesGivesNoRecord) {
  testing::make_clip(dir / "plain.mp4", {"--frames", "none"});
  EXPECT_FALSE(extract_sei_info(setup, dir / "plain.mp4"));
  EXPECT_TRUE(captured.has("Processed 1 chunk(s) of video data"));
}

TEST_F(StreamExtraction, LongStreamIsReadInWholeBlocksWithDetailOnlyForTheFirstTwo) {
  testing::make_clip(dir / "long.mp4", {"--size", "320x240", "--seconds", "4", "--noise", "30"});
  std::size_t size = extracted_stream(dir / "long.mp4", "h264").size();
  ASSERT_GT(size, 2 * kMiB) << "the clip should give at least three blocks";
  auto record = extract_sei_info(setup, dir / "long.mp4");
  ASSERT_TRUE(record);
  const std::size_t blocks = (size + kMiB - 1) / kMiB;
  EXPECT_TRUE(captured.has("Processed " + std::to_string(blocks) + " chunk(s) of video data"));
  EXPECT_EQ(count_entries(captured, "  First SEI metadata found: "), 1);
  EXPECT_EQ(count_entries(captured, "  SUCCESS: "), 2);
}

// Where each frame's packet starts in an extracted H.264 stream, for frames whose packet begins
// with a four-byte start code: those are the frames whose camera message a reader sees.
struct FrameStart {
  std::size_t frame;
  std::size_t offset;
};

std::vector<FrameStart> visible_frame_starts(const std::vector<unsigned char>& stream) {
  std::vector<FrameStart> starts;
  std::size_t frame = 0;
  for (std::size_t i = 0; i + 4 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    const int type = stream[i + 3] & 0x1F;
    const bool first_slice = (type == 1 || type == 5) && (stream[i + 4] & 0x80) != 0;
    if (!first_slice) continue;
    if (type == 1 && i > 0 && stream[i - 1] == 0) starts.push_back({frame, i - 1});
    ++frame;
  }
  return starts;
}

// The bytes another user-data message of that payload length adds in front of a frame: its
// start code, NAL header and payload type, size field, payload and trailing byte, less the one
// byte the frame's slice loses when its start code, no longer first in the packet, gets shorter.
std::size_t filler_shift(std::size_t payload) {
  return 4 + 2 + (payload / 255 + 1) + payload + 1 - 1;
}

TEST_F(StreamExtraction, CameraMessageAcrossTheFirstBlockBoundaryIsFoundInTheSecondWindow) {
  const std::vector<std::string> picture = {"--size", "320x240", "--seconds", "4", "--noise", "30"};
  std::vector<std::string> args = picture;
  args.insert(args.end(), {"--frames", "none"});
  testing::make_clip(dir / "plain.mp4", args);
  std::vector<FrameStart> starts =
      visible_frame_starts(extracted_stream(dir / "plain.mp4", "h264"));

  // The camera message goes into the last visible frame that starts well before the boundary;
  // a message of another identifier in the frame before it moves it to 30 bytes before the end
  // of the first block, so that its offset byte lies in the second.
  const std::size_t target = kMiB - 30;
  auto camera = std::find_if(starts.rbegin(), starts.rend(),
                             [&](const FrameStart& start) { return start.offset + 200 < target; });
  ASSERT_NE(camera, starts.rend());
  const std::size_t shift = target - camera->offset;
  std::size_t filler = shift - 7;
  while (filler_shift(filler) > shift) --filler;
  ASSERT_GE(filler, 16u);
  args = picture;
  args.insert(args.end(), {"--frames", std::to_string(camera->frame), "--filler-frames",
                           std::to_string(camera->frame - 1), "--filler-length",
                           std::to_string(filler), "--name", "Gate 4"});
  testing::make_clip(dir / "straddle.mp4", args);
  const std::vector<unsigned char> stream = extracted_stream(dir / "straddle.mp4", "h264");
  const std::size_t marker = camera->offset + filler_shift(filler);
  ASSERT_EQ(std::vector<unsigned char>(stream.begin() + marker, stream.begin() + marker + 6),
            (std::vector<unsigned char>{0, 0, 0, 1, 6, 5}));
  ASSERT_GT(marker + 7 + 60, kMiB) << "the offset byte must lie in the second block";

  auto record = extract_sei_info(setup, dir / "straddle.mp4");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->camera_name, "Gate 4");
  const long first_window_done = captured.index_of("  Total SEI NAL units found: 3");
  const long found = captured.index_of("  First SEI metadata found: " + describe(*record));
  EXPECT_GE(first_window_done, 0)
      << "the first window holds the encoder's message, the filler and the cut message";
  EXPECT_GT(found, first_window_done);
}

TEST_F(StreamExtraction, FileFfmpegCannotReadFallsBackAndGivesNothing) {
  std::ofstream(dir / "broken.mp4") << "this is not a video";
  EXPECT_FALSE(extract_sei_info(setup, dir / "broken.mp4"));
  EXPECT_TRUE(captured.has("  H.264 extraction failed, trying HEVC..."));
  EXPECT_TRUE(captured.has("  Both codecs failed, defaulting to H.264"));
  EXPECT_TRUE(captured.has("Processed 0 chunk(s) of video data"));
}

TEST_F(StreamExtraction, MissingFfmpegIsLoggedAndTheRunGoesOn) {
  setup.ffmpeg = dir / "no-ffmpeg-here";
  EXPECT_FALSE(extract_sei_info(setup, dir / "any.mp4"));
  EXPECT_EQ(captured.entries,
            (std::vector<std::string>{
                "  H.264 test failed (No such file or directory), defaulting to H.264",
                "ERROR: Could not start FFmpeg (" + path_to_utf8(setup.ffmpeg) +
                    "): No such file or directory"}));
}

TEST_F(StreamExtraction, HangingProbesAreKilledAtTheTimeLimit) {
  // A stand-in that hangs only when asked for a probe's single frame, so that the extraction
  // pass after the probes ends at once.
  testing::write_script(dir / "ffmpeg", "case \"$*\" in *-frames:v*) exec sleep 30;; esac");
  setup.ffmpeg = dir / "ffmpeg";
  setup.probe_time_limit = 200ms;
  EXPECT_EQ(probe_stream_kind(setup, dir / "any.mp4"), kH264Stream);
  EXPECT_EQ(captured.entries, (std::vector<std::string>{
                                  "  H.264 codec test timed out",
                                  "  H.264 extraction failed, trying HEVC...",
                                  "  HEVC codec test timed out",
                                  "  Both codecs failed, defaulting to H.264",
                              }));
}

TEST_F(StreamExtraction, ProbeNeedsMoreThanAThousandBytes) {
  // FFmpeg cannot be made to write an exact number of bytes, so a stand-in does.
  setup.ffmpeg = dir / "ffmpeg";
  for (int bytes : {1000, 1001}) {
    testing::write_script(setup.ffmpeg, "head -c " + std::to_string(bytes) + " /dev/zero");
    captured.entries.clear();
    probe_stream_kind(setup, dir / "any.mp4");
    EXPECT_EQ(captured.has("  Detected H.264 codec, using h264_mp4toannexb"), bytes > 1000)
        << bytes;
  }
}

}  // namespace
}  // namespace marquill
