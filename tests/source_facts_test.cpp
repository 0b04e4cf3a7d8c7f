#include "metadata/source_facts.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace marquill {
namespace {

// FFmpeg's standard error, as the first metadata pass (stream copy with h264_mp4toannexb to a
// pipe) left it: from the 5.1 build of Debian 12 and from the 2018 Windows build (4.1) under
// Wine, which indents the stream lines differently and ends its lines with CR LF.
std::string captured(const std::string& name) {
  return testing::read_file(std::filesystem::path(MARQUILL_TEST_DATA) / "ffmpeg_errors" /
                            (name + ".txt"));
}

TEST(SourceFacts, ReadFromTheListingOfFfmpegsInput) {
  struct Case {
    const char* capture;
    std::optional<SourceFacts> facts;
  };
  const Case cases[] = {
      {"ffmpeg5.1_h264_aac", SourceFacts{true, {"aac"}, 2.0}},
      {"ffmpeg4.1_h264_aac", SourceFacts{true, {"aac"}, 2.0}},
      {"ffmpeg5.1_h264_alaw", SourceFacts{true, {"pcm_alaw"}, 2.02}},
      {"ffmpeg4.1_h264_alaw", SourceFacts{true, {"pcm_alaw"}, 2.02}},
      {"ffmpeg5.1_aac_and_mulaw", SourceFacts{true, {"aac", "pcm_mulaw"}, 2.02}},
      // The H.264 pass fails on HEVC, but only after FFmpeg has listed the source.
      {"ffmpeg5.1_hevc_only", SourceFacts{true, {}, 2.0}},
      {"ffmpeg4.1_hevc_only", SourceFacts{true, {}, 2.0}},
      {"ffmpeg5.1_audio_only", SourceFacts{false, {"aac"}, 2.0}},
      {"ffmpeg4.1_audio_only", SourceFacts{false, {"aac"}, 2.0}},
      // Cover art is listed as a video stream, but it is one picture, not a video.
      {"ffmpeg5.1_audio_with_cover_art", SourceFacts{false, {"aac"}, 2.0}},
      {"ffmpeg5.1_not_a_video", std::nullopt},
      {"ffmpeg4.1_not_a_video", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string errors = captured(c.capture);
    ASSERT_FALSE(errors.empty()) << c.capture;
    EXPECT_EQ(parse_source_facts(errors), c.facts) << c.capture;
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
  for (Case c : {Case{"26:01:02.50", 93662.5}, Case{"N/A", std::nullopt}}) {
    std::string text = listing;
    text.replace(text.find("{D}"), 3, c.duration);
    const std::optional<SourceFacts> facts = parse_source_facts(text);
    ASSERT_TRUE(facts) << c.duration;
    EXPECT_EQ(facts->duration_seconds, c.seconds) << c.duration;
  }
}

}  // namespace
}  // namespace marquill
