#include "metadata/mp4_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <tuple>

#include "hostile_mp4.h"
#include "metadata/sei_log.h"
#include "metadata/stream_extraction.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::TempDir;
using Outcome = Mp4Reading::Outcome;

std::vector<std::uint8_t> file_bytes(const fs::path& file) {
  const std::string text = testing::read_file(file);
  return {text.begin(), text.end()};
}

void run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testing::test_ffmpeg().string(), "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(testing::run_program(argv), 0);
}

// FFmpeg gives the duration to the hundredth of a second, and the video's bit rate.
void expect_same_facts(const SourceFacts& read, const std::optional<SourceFacts>& ffmpeg,
                       const std::string& name) {
  ASSERT_TRUE(ffmpeg) << name;
  EXPECT_EQ(read.has_video, ffmpeg->has_video) << name;
  EXPECT_EQ(read.audio_codecs, ffmpeg->audio_codecs) << name;
  ASSERT_EQ(read.duration_seconds.has_value(), ffmpeg->duration_seconds.has_value()) << name;
  if (read.duration_seconds) {
    EXPECT_NEAR(*read.duration_seconds, *ffmpeg->duration_seconds, 0.006) << name;
  }
  // FFmpeg's figure is cut to whole kilobits; it has none for a fragmented file. Its listing's is
  // that of the first video stream, which is not the one encoded where a later one is larger.
  ASSERT_EQ(read.video_bits_per_second.has_value(), read.has_video) << name;
  if (read.has_video && ffmpeg->video_bits_per_second && name != "two_enabled_video_tracks") {
    EXPECT_NEAR(*read.video_bits_per_second, *ffmpeg->video_bits_per_second + 500, 500) << name;
  }
}

struct LayoutCase {
  std::string name;
  std::vector<std::string> clip_args;
  std::string expected_name;  // of the record; empty for none
  std::size_t samples_read;
  std::string detail;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.name;
}

class Mp4ReaderLayout : public ::testing::TestWithParam<LayoutCase> {};

// Every way recorders and editors lay out an MP4 gives the record and the facts that the
// stream copied out through FFmpeg gives.
TEST_P(Mp4ReaderLayout, GivesWhatTheFfmpegPathGives) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  CapturedLog captured;
  const ExtractionSetup setup{testing::test_ffmpeg(), captured.target};
  const fs::path clip = dir / (c.name + ".mp4");
  testing::make_clip(clip, c.clip_args);
  const Mp4Reading read = read_mp4_file(clip);
  const SourceReading ffmpeg = extract_through_ffmpeg(setup, clip);
  ASSERT_EQ(read.outcome, Outcome::read) << c.name << ": " << read.error.message();
  EXPECT_EQ(read.track, c.detail) << c.name;
  EXPECT_EQ(read.record, ffmpeg.record) << c.name;
  EXPECT_EQ(read.payload_reading, ffmpeg.payload_reading) << c.name;
  EXPECT_EQ(read.codec, ffmpeg.codec) << c.name;
  EXPECT_EQ(read.record ? read.record->camera_name : "", c.expected_name) << c.name;
  EXPECT_EQ(read.samples_read, c.samples_read) << c.name;
  expect_same_facts(read.facts, ffmpeg.facts, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    EveryLayout, Mp4ReaderLayout,
    ::testing::Values(
        LayoutCase{"progressive", {"--audio"}, "CAM01", 1, "H.264 in avc1, track 1"},
        LayoutCase{"fragmented",
                   {"--audio", "--movflags", "frag_keyframe+empty_moov", "--keyint", "10",
                    "--frames", "12"},
                   "CAM01",
                   13,
                   "H.264 in avc1, track 1"},
        LayoutCase{"fragmented_base_moof",
                   {"--movflags", "frag_keyframe+empty_moov+default_base_moof", "--keyint", "10",
                    "--frames", "25"},
                   "CAM01",
                   26,
                   "H.264 in avc1, track 1"},
        LayoutCase{
            "co64", {"--co64", "--audio", "--frames", "3"}, "CAM01", 4, "H.264 in avc1, track 1"},
        LayoutCase{"keyframe_only",
                   {"--keyint", "1", "--frames", "5"},
                   "CAM01",
                   6,
                   "H.264 in avc1, track 1"},
        LayoutCase{"late_record",
                   {"--seconds", "7", "--size", "64x64", "--frames", "150"},
                   "CAM01",
                   151,
                   "H.264 in avc1, track 1"},
        LayoutCase{"no_record", {"--frames", "none"}, "", 50, "H.264 in avc1, track 1"},
        // FFmpeg encodes an enabled track first, then the larger picture.
        LayoutCase{"two_video_tracks",
                   {"--second-track", "480x360"},
                   "CAM01",
                   1,
                   "H.264 in avc1, track 1"},
        LayoutCase{"two_enabled_video_tracks",
                   {"--second-track", "480x360", "--all-tracks-default"},
                   "CAM01 2",
                   1,
                   "H.264 in avc1, track 2"},
        LayoutCase{"edit_list", {"--trim", "0.5", "--audio"}, "CAM01", 1, "H.264 in avc1, track 1"},
        LayoutCase{"hvc1",
                   {"--codec", "hevc", "--tag", "hvc1", "--audio"},
                   "CAM01",
                   1,
                   "HEVC in hvc1, track 1"},
        LayoutCase{"hev1",
                   {"--codec", "hevc", "--tag", "hev1", "--frames", "7"},
                   "CAM01",
                   8,
                   "HEVC in hev1, track 1"}),
    [](const auto& info) { return info.param.name; });

std::string codec_name(std::optional<VideoCodec> codec) {
  if (!codec) return "none";
  return *codec == VideoCodec::h264 ? "h264" : "hevc";
}

// What a route gives, in one line: the record, the codec and the facts. FFmpeg gives the
// duration to the hundredth of a second and rounds it, so a tenth is compared.
std::string summary(const std::optional<SeiInfo>& record, std::optional<VideoCodec> codec,
                    const std::optional<SourceFacts>& facts) {
  std::string text = record ? describe(*record) : "no record";
  text += "; " + codec_name(codec);
  if (!facts) return text + "; no facts";
  text += facts->has_video ? "; video" : "; no video";
  for (const std::string& audio : facts->audio_codecs) text += ", " + audio;
  char duration[32] = "unknown";
  if (facts->duration_seconds)
    std::snprintf(duration, sizeof duration, "%.1f", *facts->duration_seconds);
  text += std::string("; ") + duration + " s";
  if (facts->frame_size) {
    text += "; " + std::to_string(facts->frame_size->width) + "x" +
            std::to_string(facts->frame_size->height);
  }
  if (facts->sample_format) text += "; " + describe(*facts->sample_format);
  return text;
}

struct MuxerLayout {
  std::string name;
  std::vector<std::string> args;
};

const MuxerLayout kMuxerLayouts[] = {
    {"frag_keyframe", {"-movflags", "frag_keyframe", "-f", "mp4"}},
    {"empty_moov", {"-movflags", "frag_keyframe+empty_moov", "-f", "mp4"}},
    {"default_base_moof", {"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4"}},
    {"omit_tfhd_offset", {"-movflags", "frag_keyframe+empty_moov+omit_tfhd_offset", "-f", "mp4"}},
    {"separate_moof", {"-movflags", "frag_keyframe+empty_moov+separate_moof", "-f", "mp4"}},
    {"faststart", {"-movflags", "faststart", "-f", "mp4"}},
    {"mov", {"-f", "mov"}},
    {"3gp", {"-f", "3gp"}},
};

void PrintTo(const MuxerLayout& layout, std::ostream* out) {
  *out << layout.name;
}

using MuxerRow = std::tuple<std::string, MuxerLayout, bool>;  // codec, layout, audio first

std::vector<MuxerRow> muxer_rows() {
  std::vector<MuxerRow> rows;
  for (const std::string codec : {"h264", "hevc"}) {
    for (const MuxerLayout& layout : kMuxerLayouts) {
      // The 3GP muxer takes no HEVC.
      if (codec == "hevc" && layout.name == "3gp") continue;
      for (const bool audio_first : {true, false}) rows.emplace_back(codec, layout, audio_first);
    }
  }
  return rows;
}

class Mp4ReaderMuxer : public ::testing::TestWithParam<MuxerRow> {};

// Every layout that FFmpeg's MP4 muxer writes, remuxed from clips with audio, gives the reader
// the record and the facts that FFmpeg's own stream and listing give. The record comes only in
// frame 25, in the third fragment, after the audio's fragments where audio comes first.
TEST_P(Mp4ReaderMuxer, ReadsTheLayoutAsFfmpegDoes) {
  const auto& [codec, layout, audio_first] = GetParam();
  TempDir dir;
  CapturedLog captured;
  const ExtractionSetup setup{testing::test_ffmpeg(), captured.target};
  const fs::path source = dir / (codec + ".mp4");
  testing::make_clip(
      source, {"--codec", codec, "--audio", "--keyint", "10", "--seconds", "2", "--frames", "25"});
  const std::string row =
      codec + " " + layout.name + (audio_first ? ", audio first" : ", video first");
  const fs::path file = dir / (codec + "_" + layout.name + (audio_first ? "_a" : "_v"));
  std::vector<std::string> args = {"-i",   source.string(),
                                   "-map", audio_first ? "0:a" : "0:v",
                                   "-map", audio_first ? "0:v" : "0:a",
                                   "-c",   "copy"};
  args.insert(args.end(), layout.args.begin(), layout.args.end());
  args.push_back(file.string());
  run_ffmpeg(args);
  const Mp4Reading read = read_mp4_file(file);
  const SourceReading ffmpeg = extract_through_ffmpeg(setup, file);
  ASSERT_TRUE(ffmpeg.record) << row;
  EXPECT_EQ(
      summary(read.record, read.outcome == Outcome::read ? std::optional(read.codec) : std::nullopt,
              read.facts),
      summary(ffmpeg.record, ffmpeg.codec, ffmpeg.facts))
      << row << ": " << read.error.message();
}

std::string muxer_row_name(const ::testing::TestParamInfo<MuxerRow>& info) {
  const auto& [codec, layout, audio_first] = info.param;
  return codec + "_" + layout.name + (audio_first ? "_AudioFirst" : "_VideoFirst");
}

INSTANTIATE_TEST_SUITE_P(EveryMuxerLayout, Mp4ReaderMuxer, ::testing::ValuesIn(muxer_rows()),
                         muxer_row_name);

// Files made to keep a reader busy are dealt with at once, and nothing they claim is believed.
TEST(Mp4Reader, HostileFilesEndAtOnce) {
  const std::map<std::string, std::string> expected = {
      {"run_of_empty_samples", "read: H.264 in avc1, track 1"},
      {"run_beyond_its_box", "unreadable: the fragments do not fit in the file"},
      {"run_beyond_the_file", "unreadable: the fragments do not fit in the file"},
      {"tables_beyond_the_file", "unreadable: the video's samples do not fit in the file"},
      {"movie_of_empty_boxes", "not a video: no video track"},
      {"track_after_empty_boxes", "read: H.264 in avc1, track 1"},
      {"hundreds_of_tracks", "unreadable: more tracks than a recording has"},
  };
  for (const clip::HostileFile& file : clip::hostile_mp4_files(1 << 20)) {
    const Mp4Reading read = read_mp4(file.bytes.size(), memory_reader(file.bytes));
    const std::string outcome = read.outcome == Outcome::read          ? "read"
                                : read.outcome == Outcome::not_a_video ? "not a video"
                                                                       : "unreadable";
    const std::string detail = read.outcome == Outcome::read ? read.track : read.error.message();
    EXPECT_EQ(outcome + ": " + detail, expected.at(file.name)) << file.name;
  }
}

// Which route gives the record and the frame size, for files the reader must not take at their
// word or cannot follow.
TEST(Mp4Reader, FilesThatMisleadOrEscapeTheReaderGetTheRightRecordAndSize) {
  struct Case {
    std::string name;
    std::vector<std::string> clip_args;
    std::string expected;
  };
  const std::string record = describe(SeiInfo{"CAM01", 0, 1700000000});
  const std::vector<Case> cases = {
      // FFmpeg encodes the track with samples, not the larger one without.
      {"empty_larger_track",
       {"--second-track", "640x480", "--empty-second-track", "--all-tracks-default"},
       "boxes: " + record + "; 320x240"},
      {"wrong_described_size", {"--described-size", "1920x1080"}, "boxes: " + record + "; 320x240"},
      {"compressed_movie", {"--cmov", "--audio"}, "FFmpeg: " + record + "; 320x240"},
      // A miss is only a miss once FFmpeg's stream has been read too.
      {"no_record", {"--frames", "none"}, "FFmpeg: no record; 320x240"},
  };
  TempDir dir;
  CapturedLog captured;
  const ExtractionSetup setup{testing::test_ffmpeg(), captured.target};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--seconds", "1"};
    args.insert(args.end(), c.clip_args.begin(), c.clip_args.end());
    testing::make_clip(dir / (c.name + ".mp4"), args);
    const SourceReading reading = extract_sei_info(setup, dir / (c.name + ".mp4"));
    std::string seen = reading.route == SourceReading::Route::mp4_boxes ? "boxes: " : "FFmpeg: ";
    seen += reading.record ? describe(*reading.record) : "no record";
    if (reading.facts && reading.facts->frame_size) {
      seen += "; " + std::to_string(reading.facts->frame_size->width) + "x" +
              std::to_string(reading.facts->frame_size->height);
    }
    EXPECT_EQ(seen, c.expected) << c.name;
  }
}

// A clip an editor trimmed by 3 s without encoding it again shows, from its first frame, the
// time that frame was filmed.
TEST(Mp4Reader, EditListMovesTheClockToTheFirstShownFrame) {
  TempDir dir;
  testing::make_clip(dir / "whole.mp4", {"--seconds", "5"});
  testing::make_clip(dir / "trimmed.mp4", {"--seconds", "5", "--trim", "3"});
  CapturedLog captured;
  const ExtractionSetup setup{testing::test_ffmpeg(), captured.target};
  const SourceReading whole = extract_sei_info(setup, dir / "whole.mp4");
  const SourceReading trimmed = extract_sei_info(setup, dir / "trimmed.mp4");
  ASSERT_TRUE(whole.record);
  EXPECT_EQ(trimmed.record, filmed_later(*whole.record, 3));
}

TEST(Mp4Reader, FilesWithoutVideoAreToldApartFromFilesItCannotFollow) {
  TempDir dir;
  run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", (dir / "audio.mp4").string()});
  std::ofstream(dir / "text.mp4") << "this is not a video, only a text file named like one\n";
  // A recording cut off before its movie box was written: a file type box and media data.
  std::ofstream(dir / "no_moov.mp4", std::ios::binary) << std::string(
      "\0\0\0\x10"
      "ftypisom\0\0\0\0"
      "\0\0\0\x10"
      "mdat01234567",
      32);
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x64", "-c:v", "mpeg4",
              (dir / "mpeg4.mp4").string()});
  // The kind is what callers decide on (a dry run calls a file without a movie box unfinished,
  // and one that is no MP4 at all not a video); the text is what the log shows.
  struct Case {
    std::string name;
    Outcome outcome;
    Mp4Error kind;
    std::string detail;
  };
  const Case cases[] = {
      {"audio.mp4", Outcome::not_a_video, Mp4Error::no_video_track, "no video track"},
      {"no_moov.mp4", Outcome::not_a_video, Mp4Error::no_movie_box,
       "no movie box: the recording looks unfinished (cut off before the camera closed it?)"},
      {"text.mp4", Outcome::unreadable, Mp4Error::not_mp4, "not an MP4 or MOV file"},
      {"mpeg4.mp4", Outcome::unreadable, Mp4Error::unfollowed,
       "the video is mpeg4, not H.264 or HEVC"},
      {"missing.mp4", Outcome::unreadable, Mp4Error::unfollowed, "the file could not be opened"},
  };
  for (const Case& c : cases) {
    const Mp4Reading read = read_mp4_file(dir / c.name);
    EXPECT_EQ(read.outcome, c.outcome) << c.name;
    EXPECT_EQ(read.error, c.kind) << c.name;
    EXPECT_EQ(read.error.message(), c.detail) << c.name;
    EXPECT_FALSE(read.record) << c.name;
  }
  CapturedLog captured;
  const SourceReading ffmpeg =
      extract_through_ffmpeg({testing::test_ffmpeg(), captured.target}, dir / "audio.mp4");
  expect_same_facts(read_mp4_file(dir / "audio.mp4").facts, ffmpeg.facts, "audio.mp4");
}

// Nothing caps the walk: a record that first comes 20 s into a 60 fps recording is found.
TEST(Mp4Reader, ReadsOnToARecordThatComesLate) {
  TempDir dir;
  testing::make_clip(dir / "late.mp4",
                     {"--size", "32x32", "--rate", "60", "--seconds", "21", "--frames", "1200"});
  const Mp4Reading read = read_mp4_file(dir / "late.mp4");
  EXPECT_EQ(read.outcome, Outcome::read);
  ASSERT_TRUE(read.record);
  EXPECT_EQ(read.record->camera_name, "CAM01");
  EXPECT_EQ(read.samples_read, 1201u);
}

// Cut and damaged copies of real files: never a crash or a read outside the file, and any record
// found is the camera's own.
TEST(Mp4Reader, CutAndDamagedFilesGiveAnOutcomeAndNothingWorse) {
  TempDir dir;
  testing::make_clip(dir / "progressive.mp4", {"--audio", "--frames", "0,5"});
  testing::make_clip(dir / "fragmented.mp4",
                     {"--movflags", "frag_keyframe+empty_moov", "--keyint", "5", "--seconds", "1"});
  const SeiInfo expected{"CAM01", 0, 1700000000};
  for (const char* name : {"progressive.mp4", "fragmented.mp4"}) {
    const std::vector<std::uint8_t> whole = file_bytes(dir / name);
    for (std::size_t cut = 0; cut < whole.size(); cut += 1 + cut / 8) {
      const std::span<const std::uint8_t> part(whole.data(), cut);
      const Mp4Reading read = read_mp4(part.size(), memory_reader(part));
      if (read.record) {
        EXPECT_EQ(*read.record, expected) << name << " cut at " << cut;
      }
    }
    std::vector<std::uint8_t> damaged = whole;
    for (std::size_t at = 0; at < damaged.size(); at += 7) {
      const std::uint8_t kept = damaged[at];
      for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
        damaged[at] = value;
        const Mp4Reading read = read_mp4(damaged.size(), memory_reader(damaged));
        // The samples of a file hold no more bytes than the file.
        EXPECT_LE(read.samples_read, damaged.size());
      }
      damaged[at] = kept;
    }
  }
}

}  // namespace
}  // namespace marquill
