#include <gtest/gtest.h>

#include <algorithm>

#include "encode/encode.h"

namespace marquill {
namespace {

// The options between two arguments of the vector.
std::vector<std::string> between(const std::vector<std::string>& args, std::string_view from,
                                 std::string_view to) {
  const auto start = std::find(args.begin(), args.end(), from);
  const auto end = std::find(start, args.end(), to);
  return start == args.end() ? std::vector<std::string>{} : std::vector<std::string>(start, end);
}

// Threads given to an encode hold for its decoder and filters, named before the input, and for
// x264 after it; without them FFmpeg keeps its own choice.
TEST(EncodeArguments, ThreadsGoToTheDecoderTheFiltersAndTheEncoder) {
  const struct {
    std::optional<int> threads;
    std::vector<std::string> before_input;
    std::vector<std::string> encoder;
  } cases[] = {
      {std::nullopt, {"ffmpeg"}, {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23"}},
      {3,
       {"ffmpeg", "-filter_threads", "3", "-threads", "3"},
       {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-threads", "3"}},
  };
  for (const auto& c : cases) {
    EncodeJob job;
    job.source = "/v/a.mp4";
    job.filter = "null";
    job.output = "/v/with_overlay/a_overlay.mp4";
    job.threads = c.threads;
    const std::vector<std::string> args = encode_arguments("ffmpeg", job, "/v/with_overlay/t");
    EXPECT_EQ(between(args, "ffmpeg", "-i"), c.before_input);
    EXPECT_EQ(between(args, "-c:v", "-c:a"), c.encoder);
  }
}

// Each encoder's quality mode and 8-bit 4:2:0 output; with a cap a hardware encoder's quality mode
// gives way to the bit rate, where libx264 keeps both.
TEST(EncodeArguments, EachEncoderGetsItsSettingsFromTheTable) {
  const struct {
    std::string encoder;
    std::optional<std::uint64_t> cap;
    std::vector<std::string> before_input;
    std::vector<std::string> video;
  } cases[] = {
      {"libx264",
       1000,
       {"ffmpeg"},
       {"-vf", "null", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-maxrate", "1000",
        "-bufsize", "1000"}},
      {"h264_nvenc",
       std::nullopt,
       {"ffmpeg"},
       {"-vf", "null", "-c:v", "h264_nvenc", "-rc", "vbr", "-cq", "23", "-b:v", "0", "-pix_fmt",
        "yuv420p"}},
      {"h264_nvenc",
       1000,
       {"ffmpeg"},
       {"-vf", "null", "-c:v", "h264_nvenc", "-b:v", "1000", "-maxrate", "1000", "-bufsize", "1000",
        "-pix_fmt", "yuv420p"}},
      {"h264_qsv",
       std::nullopt,
       {"ffmpeg"},
       {"-vf", "null", "-c:v", "h264_qsv", "-global_quality", "23", "-pix_fmt", "nv12"}},
      {"h264_vaapi",
       std::nullopt,
       {"ffmpeg", "-vaapi_device", "/dev/dri/renderD128"},
       {"-vf", "null,format=nv12,hwupload", "-c:v", "h264_vaapi", "-qp", "23"}},
  };
  for (const auto& c : cases) {
    EncodeJob job;
    job.source = "/v/a.mp4";
    job.filter = "null";
    job.encoder = c.encoder;
    job.max_video_bits_per_second = c.cap;
    const std::vector<std::string> args = encode_arguments("ffmpeg", job, "/v/with_overlay/t");
    EXPECT_EQ(between(args, "ffmpeg", "-i"), c.before_input) << c.encoder;
    EXPECT_EQ(between(args, "-vf", "-c:a"), c.video) << c.encoder;
  }
}

}  // namespace
}  // namespace marquill
