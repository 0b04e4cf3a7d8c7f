#include "metadata/stream_extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "metadata/sei_log.h"
#include "platform/paths.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::TempDir;

constexpr std::size_t kMiB = 1048576;
constexpr std::int64_t kNov14th2023 = 1700000000;  // the clip tool's start time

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

// An ffmpeg that counts how often it is started, then runs the real one.
fs::path counting_ffmpeg(const TempDir& dir) {
  testing::write_script(dir / "ffmpeg", "echo >> '" + (dir / "starts").string() + "'\nexec '" +
                                            testing::test_ffmpeg().string() + "' \"$@\"");
  return dir / "ffmpeg";
}

long starts(const TempDir& dir) {
  const std::string text = testing::read_file(dir / "starts");
  return std::count(text.begin(), text.end(), '\n');
}

class StreamExtraction : public ::testing::Test {
 protected:
  TempDir dir;
  CapturedLog captured;
  ExtractionSetup setup{testing::test_ffmpeg(), captured.target};

  // The extraction's own log entries, in order, without the parser's detail lines.
  std::vector<std::string> step_entries() const {
    const std::string_view steps[] = {"  Detected ", "  First SEI metadata found: ", "  H.264 ",
                                      "  HEVC ",     "  Both codecs failed",         "Processed ",
                                      "ERROR: "};
    std::vector<std::string> found;
    for (const std::string& entry : captured.entries) {
      if (std::any_of(std::begin(steps), std::end(steps),
                      [&](std::string_view step) { return entry.starts_with(step); })) {
        found.push_back(entry);
      }
    }
    return found;
  }
};

TEST_F(StreamExtraction, H264ClipGivesItsRecordAndWhatFfmpegReportedAboutIt) {
  testing::make_clip(dir / "cam.mp4", {"--codec", "h264", "--audio", "--name", "Dock 2", "--time",
                                       "1700000000", "--offset", "-5"});
  const SourceReading reading = extract_through_ffmpeg(setup, dir / "cam.mp4");
  const SeiInfo expected{"Dock 2", -5, 1700000000};
  EXPECT_EQ(reading.record, expected);
  EXPECT_EQ(reading.route, SourceReading::Route::ffmpeg);
  EXPECT_EQ(reading.codec, VideoCodec::h264);
  EXPECT_EQ(reading.payload_reading, PayloadReading::escaped);
  EXPECT_EQ(reading.blocks_read, 1u);
  EXPECT_EQ(step_entries(), (std::vector<std::string>{
                                "  Detected H.264 codec, using h264_mp4toannexb",
                                "  First SEI metadata found: " + describe(expected),
                                "Processed 1 block(s) of video data",
                            }));
  ASSERT_TRUE(reading.facts);
  EXPECT_TRUE(reading.facts->has_video);
  EXPECT_EQ(reading.facts->audio_codecs, std::vector<std::string>{"aac"});
  ASSERT_TRUE(reading.facts->duration_seconds);
  EXPECT_NEAR(*reading.facts->duration_seconds, 2.0, 0.05);
}

TEST_F(StreamExtraction, HevcClipWithAudioIsFoundAfterTheH264PassFails) {
  testing::make_clip(dir / "hevc.mp4", {"--codec", "hevc", "--audio", "--name", "Caf\xC3\xA9 Nord",
                                        "--time", "1700000000", "--offset", "3"});
  const SourceReading reading = extract_through_ffmpeg(setup, dir / "hevc.mp4");
  const SeiInfo expected{"Caf\xC3\xA9 Nord", 3, 1700000000};
  EXPECT_EQ(reading.record, expected);
  EXPECT_EQ(reading.codec, VideoCodec::hevc);
  EXPECT_EQ(reading.blocks_read, 1u);
  EXPECT_EQ(step_entries(), (std::vector<std::string>{
                                "  H.264 extraction failed, trying HEVC...",
                                "  Detected HEVC codec, using hevc_mp4toannexb",
                                "  First SEI metadata found: " + describe(expected),
                                "Processed 1 block(s) of video data",
                            }));
  ASSERT_TRUE(reading.facts);
  EXPECT_TRUE(reading.facts->has_video);
  EXPECT_EQ(reading.facts->audio_codecs, std::vector<std::string>{"aac"});
}

// Each FFmpeg start costs a tenth of a second, as much as a short clip's metadata is worth: the
// run that shows the codec is the one read to the end, and a second run is made only for HEVC.
TEST_F(StreamExtraction, FfmpegIsStartedOnceForH264AndTwiceForHevc) {
  struct Case {
    std::string name;
    std::vector<std::string> clip_args;  // none: a file that is not a video
    long starts;
    bool has_record;
    std::optional<VideoCodec> codec;
  };
  const Case cases[] = {
      {"h264.mp4", {"--codec", "h264"}, 1, true, VideoCodec::h264},
      {"hevc.mp4", {"--codec", "hevc"}, 2, true, VideoCodec::hevc},
      {"plain.mp4", {"--codec", "h264", "--frames", "none"}, 1, false, VideoCodec::h264},
      {"text.mp4", {}, 1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir case_dir;
    if (c.clip_args.empty()) {
      std::ofstream(case_dir / c.name) << "this is not a video";
    } else {
      testing::make_clip(case_dir / c.name, c.clip_args);
    }
    setup.ffmpeg = counting_ffmpeg(case_dir);
    const SourceReading reading = extract_through_ffmpeg(setup, case_dir / c.name);
    EXPECT_EQ(reading.record.has_value(), c.has_record) << c.name;
    EXPECT_EQ(reading.codec, c.codec) << c.name;
    EXPECT_EQ(starts(case_dir), c.starts) << c.name;
  }
}

TEST_F(StreamExtraction, ClipWithoutCameraMessagesGivesNoRecord) {
  testing::make_clip(dir / "plain.mp4", {"--frames", "none"});
  const SourceReading reading = extract_through_ffmpeg(setup, dir / "plain.mp4");
  EXPECT_FALSE(reading.record);
  EXPECT_EQ(reading.blocks_read, 1u);
}

TEST_F(StreamExtraction, LongStreamIsReadInWholeBlocksWithDetailOnlyForTheFirstTwo) {
  testing::make_clip(dir / "long.mp4", {"--size", "320x240", "--seconds", "4", "--noise", "30"});
  std::size_t size = extracted_stream(dir / "long.mp4", "h264").size();
  ASSERT_GT(size, 2 * kMiB) << "the clip should give at least three blocks";
  const SourceReading reading = extract_through_ffmpeg(setup, dir / "long.mp4");
  ASSERT_TRUE(reading.record);
  EXPECT_EQ(reading.blocks_read, (size + kMiB - 1) / kMiB);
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

  const SourceReading reading = extract_through_ffmpeg(setup, dir / "straddle.mp4");
  const SeiInfo expected{"Gate 4", 0, kNov14th2023};
  EXPECT_EQ(reading.record, expected);
  // Which window found it shows only in the order of the detail lines.
  const long first_window_done = captured.index_of("  Total SEI NAL units found: 3");
  const long found = captured.index_of("  First SEI metadata found: " + describe(expected));
  EXPECT_GE(first_window_done, 0)
      << "the first window holds the encoder's message, the filler and the cut message";
  EXPECT_GT(found, first_window_done);
}

// Clips written as devices and encoders write them: the message behind the three-byte start
// code that follows the parameter sets in an H.264 keyframe, zero-padded names, offsets and start
// times whose bytes the writer has to escape.
struct ClipCase {
  std::string label;
  std::vector<std::string> args;
  SeiInfo found;
};

void PrintTo(const ClipCase& c, std::ostream* out) {
  *out << c.label;
}

struct CameraMarker {
  std::size_t at;
  bool four_byte_start_code;
};

// The camera messages of an extracted stream, found by their start code, header and identifier.
std::vector<CameraMarker> camera_markers(const std::vector<unsigned char>& stream) {
  const std::vector<std::vector<unsigned char>> markers{{0, 0, 1, 0x06, 0x05, 0x40, 0xAA, 0xFF},
                                                        {0, 0, 1, 0x4E, 0x01, 0x05, 0x40, 0xAA}};
  std::vector<CameraMarker> found;
  for (const auto& marker : markers) {
    for (auto it = stream.begin();
         (it = std::search(it, stream.end(), marker.begin(), marker.end())) != stream.end(); ++it) {
      const bool four = it != stream.begin() && *(it - 1) == 0;
      found.push_back({static_cast<std::size_t>(it - stream.begin()) - (four ? 1 : 0), four});
    }
  }
  return found;
}

bool has_arg(const std::vector<std::string>& args, std::string_view arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

class StreamExtractionOfClip : public StreamExtraction,
                               public ::testing::WithParamInterface<ClipCase> {};

TEST_P(StreamExtractionOfClip, GivesItsCameraRecordExactly) {
  const ClipCase& c = GetParam();
  testing::make_clip(dir / "cam.mp4", c.args);
  const bool hevc = has_arg(c.args, "hevc");
  const std::vector<CameraMarker> markers =
      camera_markers(extracted_stream(dir / "cam.mp4", hevc ? "hevc" : "h264"));
  if (has_arg(c.args, "keyframes")) {
    ASSERT_GE(markers.size(), 2u) << "the clip should have several keyframes";
    for (const CameraMarker& marker : markers) {
      EXPECT_EQ(marker.four_byte_start_code, hevc) << "at " << marker.at;
    }
  }
  EXPECT_EQ(extract_through_ffmpeg(setup, dir / "cam.mp4").record, c.found);
  EXPECT_EQ(count_entries(captured, "  First SEI metadata found: "), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamExtractionOfClip,
    ::testing::Values(
        ClipCase{"H264Keyframes",
                 {"--frames", "keyframes", "--keyint", "10", "--name", "Dock 2", "--offset", "0"},
                 SeiInfo{"Dock 2", 0, kNov14th2023}},
        ClipCase{"HevcKeyframes",
                 {"--codec", "hevc", "--frames", "keyframes", "--keyint", "10", "--name", "Gate 1",
                  "--offset", "1"},
                 SeiInfo{"Gate 1", 1, kNov14th2023}},
        // The longest name that leaves two zero bytes of padding, so that the offset byte is
        // escaped.
        ClipCase{"H264Offset2",
                 {"--name", std::string(30, 'L'), "--offset", "2"},
                 SeiInfo{std::string(30, 'L'), 2, kNov14th2023}},
        ClipCase{"HevcOffset3",
                 {"--codec", "hevc", "--name", "Yard", "--offset", "3"},
                 SeiInfo{"Yard", 3, kNov14th2023}},
        ClipCase{"H264KeyframesOffsetMinus5",
                 {"--frames", "keyframes", "--keyint", "10", "--name", "Porch", "--offset", "-5"},
                 SeiInfo{"Porch", -5, kNov14th2023}},
        // 0x65000000 and 0x65030000: time bytes 00 00 00 65 and 00 00 03 65
        ClipCase{"H264EscapedTime",
                 {"--time", "1694498816", "--offset", "0"},
                 SeiInfo{"CAM01", 0, 1694498816}},
        ClipCase{"HevcEscapedTime",
                 {"--codec", "hevc", "--frames", "keyframes", "--keyint", "10", "--time",
                  "1694695424", "--offset", "0"},
                 SeiInfo{"CAM01", 0, 1694695424}}),
    [](const auto& info) { return info.param.label; });

// Long enough for three blocks, and noisy, so each frame's packet is large.
const std::vector<std::string> kLongPicture = {"--size", "320x240", "--seconds",
                                               "4",      "--noise", "30"};

// Where the frames of the long picture start when it carries no camera message.
const std::vector<FrameStart>& long_picture_frame_starts() {
  static const TempDir dir;
  static const std::vector<FrameStart> starts = [] {
    std::vector<std::string> args = kLongPicture;
    args.insert(args.end(), {"--frames", "none"});
    testing::make_clip(dir / "plain.mp4", args);
    return visible_frame_starts(extracted_stream(dir / "plain.mp4", "h264"));
  }();
  return starts;
}

struct PlacedMessage {
  std::vector<unsigned char> stream;
  std::size_t marker;
};

// Makes a clip of the long picture with a camera message in one frame only, at target in the
// extracted stream or a byte before it (a filler's size field cannot give every length). The
// filler that moves it there lies before clear_from.
PlacedMessage place_camera_message(const fs::path& clip, std::size_t target, std::size_t clear_from,
                                   std::vector<std::string> args) {
  const std::vector<FrameStart>& starts = long_picture_frame_starts();
  std::size_t i = starts.size() - 1;
  while (i > 0 && !(starts[i].offset + 200 < target && starts[i - 1].offset < clear_from &&
                    starts[i - 1].frame + 1 == starts[i].frame)) {
    --i;
  }
  EXPECT_GT(i, 0u) << "no frame to put the message in";
  const std::size_t shift = target - starts[i].offset;
  std::size_t filler = shift - 7;
  while (filler_shift(filler) > shift) --filler;
  args.insert(args.end(), kLongPicture.begin(), kLongPicture.end());
  args.insert(args.end(),
              {"--frames", std::to_string(starts[i].frame), "--filler-frames",
               std::to_string(starts[i - 1].frame), "--filler-length", std::to_string(filler)});
  testing::make_clip(clip, args);
  PlacedMessage placed{extracted_stream(clip, "h264"), starts[i].offset + filler_shift(filler)};
  EXPECT_EQ(std::vector<unsigned char>(placed.stream.begin() + placed.marker,
                                       placed.stream.begin() + placed.marker + 6),
            (std::vector<unsigned char>{0, 0, 0, 1, 6, 5}));
  return placed;
}

TEST_F(StreamExtraction, MessageWithEscapesOnBothSidesOfTheFirstBlocksEndIsReadWhole) {
  // The time's escape lies some 30 bytes into the message, the name padding's from about 40 on.
  const PlacedMessage placed =
      place_camera_message(dir / "straddle.mp4", kMiB - 40, kMiB - 40,
                           {"--name", "Gate 4", "--time", "1694498816", "--offset", "0"});
  std::vector<std::size_t> escapes;
  for (std::size_t i = placed.marker + 6; i < placed.marker + 100; ++i) {
    if (placed.stream[i - 2] == 0 && placed.stream[i - 1] == 0 && placed.stream[i] == 3) {
      escapes.push_back(i);
    }
  }
  ASSERT_FALSE(escapes.empty());
  ASSERT_LT(escapes.front(), kMiB);
  ASSERT_GE(escapes.back(), kMiB);

  const SourceReading reading = extract_through_ffmpeg(setup, dir / "straddle.mp4");
  const SeiInfo expected{"Gate 4", 0, 1694498816};
  EXPECT_EQ(reading.record, expected);
  const long found = captured.index_of("  First SEI metadata found: " + describe(expected));
  ASSERT_GE(found, 0) << ::testing::PrintToString(captured.entries);
  EXPECT_GT(found, captured.index_of("  Total SEI NAL units found: 3"))
      << "found in the second window, after the first held the cut message";
}

// A camera that does not escape leaves its zero bytes standing, 00 00 01 in the time included;
// cut by the first block's end, its message is read whole, as it stands, in the second window.
TEST_F(StreamExtraction, RawWritersMessageAcrossTheFirstBlocksEndIsReadWhole) {
  const PlacedMessage placed = place_camera_message(
      dir / "raw.mp4", kMiB - 40, kMiB - 40,
      {"--writer", "raw", "--name", "Gate 6", "--time", "1694564352", "--offset", "0"});
  const std::vector<unsigned char> time_bytes{0x00, 0x00, 0x01, 0x65};
  const auto time_at = std::search(placed.stream.begin() + static_cast<long>(placed.marker),
                                   placed.stream.end(), time_bytes.begin(), time_bytes.end());
  ASSERT_NE(time_at, placed.stream.end());
  ASSERT_LT(static_cast<std::size_t>(time_at - placed.stream.begin()), kMiB)
      << "the time bytes stand in the first block";
  ASSERT_LT(kMiB, placed.marker + 80) << "the message runs on into the second block";

  const SourceReading reading = extract_through_ffmpeg(setup, dir / "raw.mp4");
  EXPECT_EQ(reading.record, (SeiInfo{"Gate 6", 0, 1694564352}));
  EXPECT_EQ(reading.payload_reading, PayloadReading::as_stored);
  EXPECT_EQ(count_entries(captured, "  First SEI metadata found: "), 1);
}

// A message that begins 99000 bytes before the first block's end is found in the first window
// and, carried over, again in the second, where it stands 1000 bytes in: that position shows how
// much the window carries over.
TEST_F(StreamExtraction, SecondWindowBeginsWithTheLast100000BytesOfTheFirst) {
  constexpr std::size_t kCarryOver = 100000;
  const PlacedMessage placed = place_camera_message(dir / "carried.mp4", kMiB - 99000,
                                                    kMiB - kCarryOver, {"--name", "Gate 5"});
  ASSERT_GT(placed.marker, kMiB - kCarryOver);

  const SourceReading reading = extract_through_ffmpeg(setup, dir / "carried.mp4");
  const SeiInfo expected{"Gate 5", 0, kNov14th2023};
  EXPECT_EQ(reading.record, expected);
  const long found = captured.index_of("  First SEI metadata found: " + describe(expected));
  ASSERT_GE(found, 0) << ::testing::PrintToString(captured.entries);
  ASSERT_LT(static_cast<std::size_t>(found) + 1, captured.entries.size());
  EXPECT_EQ(captured.entries[static_cast<std::size_t>(found) + 1],
            "  Found H.264 SEI at position " + std::to_string(placed.marker - (kMiB - kCarryOver)));
  EXPECT_EQ(count_entries(captured, "  SUCCESS: 'Gate 5'"), 2);
}

// What FFmpeg cannot even list holds no video for it to encode: one look settles it.
TEST_F(StreamExtraction, FileFfmpegCannotReadHasNoVideo) {
  std::ofstream(dir / "broken.mp4") << "this is not a video";
  const SourceReading reading = extract_through_ffmpeg(setup, dir / "broken.mp4");
  EXPECT_FALSE(reading.record);
  ASSERT_TRUE(reading.facts);
  EXPECT_FALSE(reading.facts->has_video);
  EXPECT_EQ(reading.no_video_reason, "FFmpeg cannot read it as a video");
  EXPECT_EQ(reading.codec, std::nullopt);
  EXPECT_EQ(reading.blocks_read, 0u);
  EXPECT_TRUE(captured.has("Processed 0 block(s) of video data"));
}

TEST_F(StreamExtraction, NoHevcPassWhenFfmpegListsNoHevcVideo) {
  testing::make_clip(dir / "cam.mp4", {"--audio"});
  ASSERT_EQ(testing::run_program({testing::test_ffmpeg().string(), "-v", "error", "-i",
                                  (dir / "cam.mp4").string(), "-c:v", "mpeg4", "-c:a", "copy",
                                  (dir / "mpeg4.mp4").string()}),
            0);
  setup.ffmpeg = counting_ffmpeg(dir);
  const SourceReading reading = extract_through_ffmpeg(setup, dir / "mpeg4.mp4");
  EXPECT_FALSE(reading.record);
  EXPECT_EQ(reading.codec, std::nullopt);
  EXPECT_EQ(reading.blocks_read, 0u);
  ASSERT_TRUE(reading.facts);
  EXPECT_TRUE(reading.facts->has_video);
  EXPECT_EQ(starts(dir), 1);
}

TEST_F(StreamExtraction, MissingFfmpegIsLoggedAndTheRunGoesOn) {
  setup.ffmpeg = dir / "no-ffmpeg-here";
  EXPECT_FALSE(extract_through_ffmpeg(setup, dir / "any.mp4").record);
  EXPECT_EQ(captured.entries,
            (std::vector<std::string>{
                "  H.264 test failed (No such file or directory), defaulting to H.264",
                "ERROR: Could not start FFmpeg (" + path_to_utf8(setup.ffmpeg) +
                    "): No such file or directory"}));
}

TEST_F(StreamExtraction, PassesThatShowNothingInTimeAreKilledAndH264IsRunAgainInFull) {
  // A stand-in that hangs the first two times and ends at once the third.
  const std::string count = (dir / "starts").string();
  testing::write_script(dir / "ffmpeg", "echo >> '" + count + "'\n[ $(wc -l < '" + count +
                                            "') -le 2 ] && exec sleep 30\nexit 0");
  setup.ffmpeg = dir / "ffmpeg";
  setup.probe_time_limit = 200ms;
  EXPECT_FALSE(extract_through_ffmpeg(setup, dir / "any.mp4").record);
  EXPECT_EQ(captured.entries, (std::vector<std::string>{
                                  "  H.264 codec test timed out",
                                  "  H.264 extraction failed, trying HEVC...",
                                  "  HEVC codec test timed out",
                                  "  Both codecs failed, defaulting to H.264",
                                  "Processed 0 block(s) of video data",
                              }));
  EXPECT_EQ(starts(dir), 3);
}

TEST_F(StreamExtraction, TimeLimitIsForShowingTheCodecNotForReadingTheStream) {
  // The camera message is in a late frame; the stand-in pauses past the time limit after the
  // first bytes, then floods standard error before the rest, which a reader of standard output
  // alone would never see.
  testing::make_clip(dir / "late.mp4", {"--frames", "40", "--name", "Late"});
  const std::vector<unsigned char> stream = extracted_stream(dir / "late.mp4", "h264");
  ASSERT_GT(stream.size(), 4000u);
  std::ofstream(dir / "stream.h264", std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  const std::string file = (dir / "stream.h264").string();
  testing::write_script(dir / "ffmpeg", "head -c 2000 '" + file +
                                            "'\nsleep 0.5\nhead -c 3000000 /dev/zero >&2\n"
                                            "tail -c +2001 '" +
                                            file + "'");
  setup.ffmpeg = dir / "ffmpeg";
  setup.probe_time_limit = 200ms;
  const SourceReading reading = extract_through_ffmpeg(setup, dir / "late.mp4");
  ASSERT_TRUE(reading.record);
  EXPECT_EQ(reading.record->camera_name, "Late");
  EXPECT_EQ(reading.codec, VideoCodec::h264);
  EXPECT_EQ(reading.blocks_read, 1u);
}

TEST_F(StreamExtraction, CodecIsShownByMoreThanAThousandBytes) {
  // FFmpeg cannot be made to write an exact number of bytes, so a stand-in does.
  struct Case {
    int bytes;
    bool h264;
  };
  for (Case c : {Case{1000, false}, Case{1001, true}}) {
    TempDir case_dir;
    // Listed as HEVC, as FFmpeg lists a source before it copies anything.
    testing::write_script(case_dir / "ffmpeg",
                          "echo >> '" + (case_dir / "starts").string() +
                              "'\nprintf 'Input #0, mov, from x:\\n  Stream #0:0: Video: hevc\\n' "
                              ">&2\nhead -c " +
                              std::to_string(c.bytes) + " /dev/zero");
    setup.ffmpeg = case_dir / "ffmpeg";
    const SourceReading reading = extract_through_ffmpeg(setup, case_dir / "any.mp4");
    EXPECT_EQ(reading.codec, c.h264 ? std::optional(VideoCodec::h264) : std::nullopt) << c.bytes;
    // Either way the H.264 stream is scanned, from its one run.
    EXPECT_EQ(reading.blocks_read, 1u) << c.bytes;
    EXPECT_EQ(starts(case_dir), c.h264 ? 1 : 2) << c.bytes;
  }
}

}  // namespace
}  // namespace marquill

namespace marquill {
namespace {

// The record comes from the MP4 boxes without an FFmpeg start; what the reader cannot follow
// goes to FFmpeg, started once when its listing rules HEVC out.
TEST_F(StreamExtraction, ReaderFirstThenFfmpegOnlyForWhatItCannotFollow) {
  struct Case {
    std::string name;
    std::vector<std::string> make;  // FFmpeg arguments turning cam.mp4 into the case's file
    long starts;
    bool has_record;
    SourceReading::Route route;
  };
  const Case cases[] = {
      {"cam.mp4", {}, 0, true, SourceReading::Route::mp4_boxes},
      {"stream.mp4", {"-c", "copy", "-f", "mpegts"}, 1, true, SourceReading::Route::ffmpeg},
      {"mpeg4.mp4", {"-c:v", "mpeg4"}, 1, false, SourceReading::Route::ffmpeg},
  };
  testing::make_clip(dir / "cam.mp4", {"--audio"});
  for (const Case& c : cases) {
    TempDir case_dir;
    if (c.make.empty()) {
      fs::copy_file(dir / "cam.mp4", case_dir / c.name);
    } else {
      std::vector<std::string> argv = {testing::test_ffmpeg().string(), "-v", "error", "-i",
                                       (dir / "cam.mp4").string()};
      argv.insert(argv.end(), c.make.begin(), c.make.end());
      argv.push_back((case_dir / c.name).string());
      ASSERT_EQ(testing::run_program(argv), 0) << c.name;
    }
    CapturedLog log;
    const ExtractionSetup counted{counting_ffmpeg(case_dir), log.target};
    const SourceReading reading = extract_sei_info(counted, case_dir / c.name);
    EXPECT_EQ(reading.record.has_value(), c.has_record) << c.name;
    ASSERT_TRUE(reading.facts) << c.name;
    EXPECT_TRUE(reading.facts->has_video) << c.name;
    EXPECT_EQ(reading.facts->audio_codecs, std::vector<std::string>{"aac"}) << c.name;
    EXPECT_EQ(reading.route, c.route) << c.name;
    EXPECT_EQ(fs::exists(case_dir / "starts") ? starts(case_dir) : 0, c.starts) << c.name;
  }
}

TEST_F(StreamExtraction, ReaderLogsTheRecordAndTheSamplesItRead) {
  testing::make_clip(dir / "cam.mp4", {"--frames", "3", "--name", "Dock 2"});
  const SourceReading reading = extract_sei_info(setup, dir / "cam.mp4");
  ASSERT_TRUE(reading.record);
  EXPECT_EQ(reading.route, SourceReading::Route::mp4_boxes);
  EXPECT_EQ(reading.codec, VideoCodec::h264);
  EXPECT_EQ(reading.samples_read, 4u);
  EXPECT_EQ(reading.blocks_read, 0u);
  EXPECT_EQ(captured.entries, (std::vector<std::string>{
                                  "  Read from the MP4 boxes: H.264 in avc1, track 1",
                                  "  First SEI metadata found: " + describe(*reading.record),
                                  "Processed 4 sample(s) of video data",
                                  "  Camera record found by the MP4 reader",
                              }));
}

}  // namespace
}  // namespace marquill
