/*
 * Feeds FFmpeg's printed description of an input to parse_source_facts and checks what comes back:
 * whether there is a video, the audio codecs, duration, sample format, frame size and video bit
 * rate. The first test uses captured output; the others build short listings in the code and vary
 * one part, such as the file name, pixel format, rotation or duration. The parser gets the input's
 * name along with the text, and the name must match the one in the "Input #0" line. An empty
 * optional stands for an input that was never listed, while an empty field stands for a fact the
 * listing does not give.
 */
#include "metadata/source_facts.h"

#include <gtest/gtest.h>

#include "metadata/ffmpeg_listing.h"
#include "test_support.h"

namespace marquill {
namespace {

// FFmpeg's standard error, as the first metadata pass (stream copy with h264_mp4toannexb to a
// pipe) left it: from the 5.1 build of Debian 12 and from the 2018 Windows build (4.1) under
// Wine, which indents the stream lines differently and ends its lines with CR LF.
std::string captured(const std::string& name) {
  // A capture is named without folder or extension: "ffmpeg5.1_hevc_only" is read from
  // ffmpeg_errors/ffmpeg5.1_hevc_only.txt under the test data folder set at build time.
  return testing::read_file(std::filesystem::path(MARQUILL_TEST_DATA) / "ffmpeg_errors" /
                            (name + ".txt"));
}

TEST(SourceFacts, ReadFromTheListingOfFfmpegsInput) {
  struct Case {
    const char* capture;
    const char* input;
    // Empty where FFmpeg could not open the input, so that there is no listing to read facts from.
    std::optional<SourceFacts> facts;
  };
  const SampleFormat yuv420p{8, "4:2:0"};
  const FrameSize qvga{320, 240};
  // FFmpeg's figure for the video stream.
  const auto at = [](SourceFacts facts, double kilobits) {
    // FFmpeg prints kilobits of 1000 bits, so 711 kb/s becomes 711000. The facts come in by value,
    // so the row's own braces need not name this field.
    facts.video_bits_per_second = kilobits * 1000;
    return facts;
  };
  const Case cases[] = {
      {"ffmpeg5.1_h264_aac", "h264aac.mp4", at({true, {"aac"}, 2.0, yuv420p, qvga}, 711)},
      {"ffmpeg4.1_h264_aac", "h264aac.mp4", at({true, {"aac"}, 2.0, yuv420p, qvga}, 711)},
      {"ffmpeg5.1_h264_alaw", "alaw.mp4", at({true, {"pcm_alaw"}, 2.02, yuv420p, qvga}, 711)},
      {"ffmpeg4.1_h264_alaw", "alaw.mp4", at({true, {"pcm_alaw"}, 2.02, yuv420p, qvga}, 711)},
      {"ffmpeg5.1_aac_and_mulaw", "two_audio.mp4",
       at({true, {"aac", "pcm_mulaw"}, 2.02, yuv420p, qvga}, 711)},
      // The H.264 pass fails on HEVC, but only after FFmpeg has listed the source.
      {"ffmpeg5.1_hevc_only", "hevc.mp4", at({true, {}, 2.0, yuv420p, qvga}, 428)},
      {"ffmpeg4.1_hevc_only", "hevc.mp4", at({true, {}, 2.0, yuv420p, qvga}, 428)},
      {"ffmpeg5.1_audio_only", "audioonly.mp4",
       SourceFacts{false, {"aac"}, 2.0, std::nullopt, std::nullopt}},
      {"ffmpeg4.1_audio_only", "audioonly.mp4",
       SourceFacts{false, {"aac"}, 2.0, std::nullopt, std::nullopt}},
      // Cover art is listed as a video stream, but it is one picture, not a video.
      {"ffmpeg5.1_audio_with_cover_art", "cover_art.mp4",
       SourceFacts{false, {"aac"}, 2.0, std::nullopt, std::nullopt}},
      {"ffmpeg5.1_not_a_video", "not_a_video.mp4", std::nullopt},
      {"ffmpeg4.1_not_a_video", "not_a_video.mp4", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string errors = captured(c.capture);
    // An empty capture might satisfy the rows that expect no facts without testing anything, so
    // the test ends here rather than go on to the comparison.
    ASSERT_FALSE(errors.empty()) << c.capture;
    EXPECT_EQ(parse_source_facts(errors, c.input), c.facts) << c.capture;
  }
}

// A file name may hold anything a listing line does, line breaks and quotes among them.
TEST(SourceFacts, NoFileNameBreaksTheListing) {
  // The 793 kb/s on the Duration line is the rate of the whole file. The stream lines give no rate
  // of their own, and the expected facts leave the video's rate unset, so the parser must not take
  // one for the other.
  const std::string listing =
      "  Duration: 00:00:02.00, start: 0.000000, bitrate: 793 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 320x240\n"
      "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono\n"
      "Stream mapping:\n";
  const SourceFacts expected{true, {"aac"}, 2.0, SampleFormat{8, "4:2:0"}, FrameSize{320, 240}};
  // The third name holds a line that looks like an audio stream, which must not add pcm_alaw to
  // the codecs. The fifth holds the quote and colon that close the Input line and then the heading
  // that follows the streams, so a search for the first closing quote would end the listing too
  // early.
  for (const char* name : {"file:/v/clip.mp4", "file:/v/two\nlines.mp4",
                           "file:/v/a\n  Stream #0:2: Audio: pcm_alaw\nb.mp4", "file:/v/it's.mp4",
                           "file:/v/x':\nStream mapping:\n.mp4", "file:/v/crlf\r\n.mp4"}) {
    const std::string errors = "ffmpeg version 5.1\nInput #0, mov,mp4,m4a,3gp,3g2,mj2, from '" +
                               std::string(name) + "':\n" + listing;
    EXPECT_EQ(parse_source_facts(errors, name), expected) << name;
  }
}

TEST(SourceFacts, SampleFormatOfTheFirstVideoStream) {
  struct Case {
    const char* video;
    std::optional<SampleFormat> format;
  };
  // Digits after the "p" of a planar format give the bits of a sample, and none means 8:
  // yuv420p10le is 10, yuv420p is 8. In bgr24 the 24 counts a whole pixel of three samples, hence
  // 8. Brackets may hold commas and even "4:4:4", as in the gbrp10le row, where the answer is
  // still rgb, so neither a plain split at commas nor a search for the ratio would do.
  const Case cases[] = {
      {"h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1280x720", SampleFormat{8, "4:2:0"}},
      {"h264 (High) (avc1 / 0x31637661), yuvj420p(pc, bt709, progressive), 1920x1080",
       SampleFormat{8, "4:2:0"}},
      {"hevc (Main 10) (hvc1 / 0x31637668), yuv420p10le(tv, bt2020nc/bt2020/arib-std-b67), "
       "3840x2160",
       SampleFormat{10, "4:2:0"}},
      {"h264 (High 4:2:2) (avc1 / 0x31637661), yuv422p(tv, progressive), 320x240",
       SampleFormat{8, "4:2:2"}},
      {"hevc (Rext) (hev1 / 0x31766568), yuv422p10le(tv), 320x240", SampleFormat{10, "4:2:2"}},
      {"h264 (High 4:4:4 Predictive), yuv444p12le, 320x240", SampleFormat{12, "4:4:4"}},
      {"h264 (High), gray(tv, progressive), 320x240", SampleFormat{8, "4:0:0"}},
      {"h264 (High 4:4:4 Predictive), gbrp10le, 320x240", SampleFormat{10, "rgb"}},
      {"rawvideo (BGR[24] / 0x18524742), bgr24, 320x240", SampleFormat{8, "rgb"}},
      {"h264, none, 320x240", std::nullopt},
      {"h264", std::nullopt},
  };
  for (const Case& c : cases) {
    // The second video stream has a readable format on purpose. In the last two rows the first
    // stream has none, and the answer must stay empty rather than become 4:2:0 from the second.
    const std::string errors =
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/v.mp4':\n"
        "  Stream #0:0[0x1](und): Video: " +
        std::string(c.video) +
        "\n"
        "  Stream #0:1[0x2](und): Video: h264, yuv420p, 320x240\n";
    const std::optional<SourceFacts> facts = parse_source_facts(errors, "file:/v.mp4");
    // The facts must exist even when the format is unknown; the check also guards the access
    // through the optional below.
    ASSERT_TRUE(facts) << c.video;
    EXPECT_EQ(facts->sample_format, c.format) << c.video;
  }
}

// FFmpeg turns a picture stored on its side upright before the caption is drawn on it.
TEST(SourceFacts, FrameSizeAsShown) {
  struct Case {
    const char* below_stream;
    FrameSize size;
  };
  // A quarter turn either way swaps width and height, so 1920x1080 becomes 1080x1920, while a half
  // turn keeps them. The fourth row states the same turn twice, as a rotate tag and as a display
  // matrix, and the size must be swapped once, not twice and back.
  const Case cases[] = {
      {"", {1920, 1080}},
      {"    Side data:\n      displaymatrix: rotation of -90.00 degrees\n", {1080, 1920}},
      {"    Side data:\n      displaymatrix: rotation of 180.00 degrees\n", {1920, 1080}},
      {"    Metadata:\n      rotate          : 270\n    Side data:\n"
       "      displaymatrix: rotation of 90.00 degrees\n",
       {1080, 1920}},
      // A quarter turn of another stream is not the video's.
      {"  Stream #0:1(und): Audio: aac (LC), 48000 Hz, mono\n    Side data:\n"
       "      displaymatrix: rotation of -90.00 degrees\n",
       {1920, 1080}},
  };
  for (const Case& c : cases) {
    const std::string errors =
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'v.mp4':\n"
        "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, "
        "progressive), 1920x1080 [SAR 1:1 DAR 16:9], 25 fps\n" +
        std::string(c.below_stream);
    // The rotation lines stand directly below the stream they belong to, so their place in the
    // text tells whose turn it is.
    const std::optional<SourceFacts> facts = parse_source_facts(errors, "v.mp4");
    ASSERT_TRUE(facts) << c.below_stream;
    EXPECT_EQ(facts->frame_size, c.size) << c.below_stream;
  }
}

TEST(SourceFacts, DurationInHoursOrUnknown) {
  const std::string listing =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'long.mp4':\n"
      "  Duration: {D}, start: 0.000000, bitrate: 793 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p, 1280x720\n";
  struct Case {
    const char* duration;
    std::optional<double> seconds;
  };
  // Hours may pass 24: 26 * 3600 + 1 * 60 + 2.5 = 93662.5, a value a double holds exactly, so
  // comparing for equality is sound. N/A leaves only the duration empty; the other facts are still
  // returned.
  for (Case c : {Case{"26:01:02.50", 93662.5}, Case{"N/A", std::nullopt}}) {
    std::string text = listing;
    // The 3 is the length of the placeholder {D}. Each case works on its own copy, because the
    // replacement uses the placeholder up.
    text.replace(text.find("{D}"), 3, c.duration);
    const std::optional<SourceFacts> facts = parse_source_facts(text, "long.mp4");
    ASSERT_TRUE(facts) << c.duration;
    EXPECT_EQ(facts->duration_seconds, c.seconds) << c.duration;
  }
}

}  // namespace
}  // namespace marquill
