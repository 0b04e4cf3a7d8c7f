/*
 * Checks how progress text arriving in arbitrary pieces becomes progress values, and how such a
 * value becomes a fraction of the whole. One fixed report is cut at chosen offsets and fed in
 * order to a reader, which has to keep unfinished text between feeds. The fraction tests build
 * their values by hand.
 */
#include "encode/ffmpeg_progress.h"

#include <gtest/gtest.h>

namespace marquill {
namespace {

// Two blocks as FFmpeg 5.1 writes them for "-progress pipe:1 -nostats".
const std::string kReport =
    "frame=1\nfps=0.00\nstream_0_0_q=0.0\nbitrate=N/A\ntotal_size=48\nout_time_us=0\n"
    "out_time_ms=0\nout_time=00:00:00.000000\ndup_frames=0\ndrop_frames=0\nspeed=   0x\n"
    "progress=continue\n"
    "frame=75\nfps=0.00\nstream_0_0_q=-1.0\nbitrate= 168.0kbits/s\ntotal_size=62155\n"
    "out_time_us=2960078\nout_time_ms=2960078\nout_time=00:00:02.960078\ndup_frames=0\n"
    "drop_frames=0\nspeed=25.3x\nprogress=end\n";

// A read completing two blocks gives the later one. The third row cuts inside the word "bitrate"
// and then feeds one byte, which completes nothing; the fourth cuts 2960078 after "296".
TEST(ProgressReader, TakesOnlyWholeBlocksWhereverTheReadsEnd) {
  const std::size_t second_block = kReport.find("frame=75");
  const struct {
    std::vector<std::size_t> cuts;               // where the reads end
    std::vector<std::optional<double>> seconds;  // what each read completes
  } cases[] = {
      {{kReport.size()}, {2.960078}},
      {{second_block, kReport.size()}, {0.0, 2.960078}},
      {{second_block + 40, second_block + 41, kReport.size()}, {0.0, std::nullopt, 2.960078}},
      {{kReport.find("2960078") + 3, kReport.size()}, {0.0, 2.960078}},
  };
  for (const auto& c : cases) {
    ProgressReader reader;
    std::size_t from = 0;
    for (std::size_t i = 0; i < c.cuts.size(); ++i) {
      // Cuts are offsets from the report's start, while substr takes a length, hence the
      // subtraction.
      const auto got = reader.feed(std::string_view(kReport).substr(from, c.cuts[i] - from));
      from = c.cuts[i];
      ASSERT_EQ(got.has_value(), c.seconds[i].has_value()) << "read " << i;
      if (got) {
        EXPECT_DOUBLE_EQ(got->out_seconds, *c.seconds[i]) << "read " << i;
      }
    }
  }
}

TEST(ProgressReader, LastBlockEndsWithItsSpeed) {
  ProgressReader reader;
  const auto last = reader.feed(kReport);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->ended);
  EXPECT_DOUBLE_EQ(*last->speed, 25.3);
  const auto first = ProgressReader().feed(kReport.substr(0, kReport.find("frame=75")));
  EXPECT_FALSE(first->ended);
  EXPECT_DOUBLE_EQ(*first->speed, 0.0);
  // An unknown speed still completes the block; just the speed is empty.
  EXPECT_FALSE(ProgressReader().feed("speed=N/A\nprogress=continue\n")->speed);
}

TEST(FractionDone, NeedsTheSourcesLengthUntilTheEnd) {
  EncodeProgress halfway{.out_seconds = 4, .speed = 2.0, .ended = false};
  EXPECT_DOUBLE_EQ(*fraction_done(halfway, 8.0), 0.5);
  EXPECT_FALSE(fraction_done(halfway, std::nullopt));
  EXPECT_FALSE(fraction_done(halfway, 0.0));
  // 9 of 8 seconds would be 1.125, so the fraction is capped at 1.
  EXPECT_DOUBLE_EQ(*fraction_done({.out_seconds = 9, .speed = {}, .ended = false}, 8.0), 1.0);
  EXPECT_DOUBLE_EQ(*fraction_done({.out_seconds = 0, .speed = {}, .ended = true}, std::nullopt),
                   1.0);
}

}  // namespace
}  // namespace marquill
