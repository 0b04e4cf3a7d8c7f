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

}  // namespace
}  // namespace marquill
