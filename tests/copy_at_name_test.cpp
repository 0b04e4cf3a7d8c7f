#include "run/copy_at_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::TempDir;

// Whatever another user puts at the copy's name is looked at without blocking on it or following
// it: a FIFO with no writer would hang a plain open for good.
TEST(CopyAtName, WhatSitsThereIsToldWithoutBlockingOrFollowing) {
  TempDir dir;
  testing::make_clip(dir / "clip.mp4", {"--seconds", "1"});
  testing::write_file(dir / "garbage.mp4", "not a video");
  ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0666), 0);
  fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
  const Expected<OpenFile> source = OpenFile::open_to_read(dir / "clip.mp4");
  ASSERT_TRUE(source);
  CapturedLog captured;
  const struct {
    const char* name;
    AtCopy at;
  } cases[] = {
      {"absent.mp4", AtCopy::nothing}, {"fifo.mp4", AtCopy::refused}, {"link.mp4", AtCopy::refused},
      {"garbage.mp4", AtCopy::broken}, {"clip.mp4", AtCopy::whole},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(look_at_copy(captured.target, "cam.mp4", dir / c.name, *source).at, c.at) << c.name;
    EXPECT_EQ(copy_done(dir / c.name, *source), c.at == AtCopy::whole) << c.name;
  }
}

}  // namespace
}  // namespace marquill
