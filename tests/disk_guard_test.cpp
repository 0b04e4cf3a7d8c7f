#include "run/disk_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "run/captions_csv.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;

TEST(CaptionsLine, QuotesOnlyWhatRfc4180AsksAndWritesTimesInIso8601) {
  CaptionRow row{.source_name = "clip.mp4",
                 .source_bytes = 1234,
                 .source_modified = 1'700'000'000,
                 .source_sha256 = "ab",
                 .record = SeiInfo{"Dock 2", -5, 1'700'000'000},
                 .seconds = 8,
                 .copy_name = "clip_overlay.mp4",
                 .copy_bytes = 99,
                 .copy_sha256 = "cd",
                 .made = 1'700'000'100,
                 .ffmpeg_version = "ffmpeg version 5.1"};
  const std::string tail = ",clip_overlay.mp4,99,cd,2023-11-14T22:15:00Z," MARQUILL_TEST_VERSION
                           ",ffmpeg version 5.1,default,libx264\r\n";
  EXPECT_EQ(captions_line(row),
            "clip.mp4,1234,2023-11-14T22:13:20Z,ab,Dock 2,2023-11-14T22:13:20Z,"
            "2023-11-14T17:13:20-05:00,-5,8.000" +
                tail);
  const struct {
    std::string camera, field;
  } kNames[] = {
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& name : kNames) {
    row.record->camera_name = name.camera;
    EXPECT_NE(captions_line(row).find(",ab," + name.field + ",2023-"), std::string::npos)
        << captions_line(row);
  }
  row.record.reset();
  row.seconds.reset();
  EXPECT_EQ(captions_line(row), "clip.mp4,1234,2023-11-14T22:13:20Z,ab,,,,," + tail);
  row.size_setting = "source";
  row.encoder = "h264_nvenc";
  EXPECT_TRUE(captions_line(row).ends_with(",ffmpeg version 5.1,source,h264_nvenc\r\n"));
}

TEST(DiskGuard, BooksRoomBesideTheCopiesInFlightAndLearnsFromTheCopiesMade) {
  std::uint64_t free = 1000;
  DiskGuard guard([&free](const fs::path&) { return std::optional(free); });
  const testing::TempDir dir;
  // Before any copy is made, a guess counts one and a half times.
  const DiskGuard::Booking first = guard.try_book(dir.path(), "a", 600);
  ASSERT_FALSE(first.shortfall);
  EXPECT_EQ(guard.try_book(dir.path(), "b", 400).shortfall,
            (SpaceShortfall{dir.path(), "b", 600, 100}));
  // Half written: 450 of its 900 are still to come out of the 1000 free.
  guard.written(first.number, 0.5);
  EXPECT_EQ(guard.try_book(dir.path(), "b", 400).shortfall->free, 550u);
  // It came out at twice its guess: guesses now count 2.2 times.
  guard.release(first.number, 1200);
  EXPECT_EQ(guard.needed_for(100), 220u);
  free = 219;
  EXPECT_TRUE(guard.try_book(dir.path(), "d", 100).shortfall);
  free = 220;
  EXPECT_FALSE(guard.try_book(dir.path(), "d", 100).shortfall);
}

// A copy that does not fit beside the copies in flight waits for them, since each made leaves
// only its real size on disk; with none in flight, it is refused at once.
TEST(DiskGuard, ACopyThatDoesNotFitWaitsForTheCopiesInFlight) {
  std::atomic<std::uint64_t> free{1000};
  DiskGuard guard([&free](const fs::path&) { return std::optional(free.load()); });
  const testing::TempDir dir;
  const DiskGuard::Booking first = guard.book(dir.path(), "a", 600);
  ASSERT_FALSE(first.shortfall);
  std::thread made([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    free = 600;  // the copy came out at 400 bytes
    guard.release(first.number, 400);
  });
  const DiskGuard::Booking second = guard.book(dir.path(), "b", 400);
  made.join();
  EXPECT_FALSE(second.shortfall) << "it fits once the first copy is made";
  guard.release(second.number, std::nullopt);
  EXPECT_EQ(guard.book(dir.path(), "c", 1000).shortfall,
            (SpaceShortfall{dir.path(), "c", guard.needed_for(1000), 600}));
}

TEST(DiskGuard, GuessesAtLeastWhatAFastEncodeWritesForTheFrameSize) {
  EXPECT_EQ(copy_bytes_guess(5'000'000, 10.0, FrameSize{1920, 1080}), 5'000'000u);
  EXPECT_EQ(copy_bytes_guess(100'000, 10.0, FrameSize{1920, 1080}), 1'296'000u);
  EXPECT_EQ(copy_bytes_guess(100'000, std::nullopt, FrameSize{1920, 1080}), 100'000u);
  EXPECT_EQ(capped_copy_bytes_guess(5'000'000), 5'100'000u);
  EXPECT_EQ(megabytes_needed(1), "0.1");
  EXPECT_EQ(megabytes_free(9'999'999), "9.9");
  EXPECT_EQ(megabytes_needed(12'000'001), "13");
}

}  // namespace
}  // namespace marquill
