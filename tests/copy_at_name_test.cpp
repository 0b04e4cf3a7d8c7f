#include "run/copy_at_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Whatever another user puts at the copy's name is looked at without blocking on it or following
// it: a FIFO with no writer would hang a plain open for good.
TEST(CopyAtName, WhatSitsThereIsToldWithoutBlockingOrFollowing) {
  TempDir dir;
  testing::make_clip(dir / "clip.mp4", {"--seconds", "1"});
  testing::write_file(dir / "garbage.mp4", "not a video");
  ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0666), 0);
  fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
  const struct {
    const char* name;
    EntryKind kind;
    bool whole;
  } cases[] = {
      {"absent.mp4", EntryKind::none, false}, {"fifo.mp4", EntryKind::other, false},
      {"link.mp4", EntryKind::link, false},   {"garbage.mp4", EntryKind::file, false},
      {"clip.mp4", EntryKind::file, true},
  };
  for (const auto& c : cases) {
    const CopyAtName found = look_at_copy_name(dir / c.name, std::nullopt);
    EXPECT_EQ(found.kind, c.kind) << c.name;
    EXPECT_EQ(found.whole, c.whole) << c.name;
    EXPECT_EQ(found.done(), c.whole) << c.name;
  }
}

}  // namespace
}  // namespace marquill
