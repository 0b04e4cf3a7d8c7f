#include "platform/file_facts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The group and others may read a copy only when they may read its source; nobody but the owner
// writes it.
TEST(CopyMode, FollowsTheSourcesReadBits) {
  const struct {
    unsigned source;
    unsigned copy;
  } cases[] = {{0600, 0600}, {0400, 0600}, {0644, 0666}, {0640, 0660},
               {0604, 0606}, {0755, 0666}, {0660, 0660}, {04600, 0600}};
  for (const auto& c : cases) EXPECT_EQ(copy_mode(c.source), c.copy) << std::oct << c.source;
}

TEST(NameFits, LongestNameOfTheFolder) {
  TempDir dir;
  EXPECT_TRUE(name_fits(dir.path(), std::string(255, 'a')));
  EXPECT_FALSE(name_fits(dir.path(), std::string(256, 'a')));
}

TEST(FileFacts, ChangeWithLengthAndTime) {
  TempDir dir;
  testing::write_file(dir / "clip", "data");
  fs::permissions(dir / "clip", fs::perms(0640));
  const auto before = file_facts(dir / "clip");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size, 4u);
  EXPECT_EQ(before->mode, 0640u);
  EXPECT_EQ(file_facts(dir / "clip"), before);
  std::ofstream(dir / "clip", std::ios::app) << "more";
  EXPECT_NE(file_facts(dir / "clip"), before);
  EXPECT_FALSE(file_facts(dir / "absent"));
}

}  // namespace
}  // namespace marquill
