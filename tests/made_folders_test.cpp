#include "run/made_folders.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;

// Two videos of one folder at once; the first made the folder. It goes only when the last of
// them has left and neither made a copy there.
TEST(MadeFolders, ARunsFolderGoesWhenItsLastVideoLeavesWithoutACopy) {
  const struct {
    const char* name;
    bool first_made_copy, second_made_copy, kept;
  } cases[] = {{"none made", false, false, false},
               {"first made", true, false, true},
               {"second made", false, true, true}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path folder = dir / "with_overlay";
    MadeFolders folders;
    folders.enter(folder);
    fs::create_directory(folder);
    folders.note_made(folder);
    folders.enter(folder);
    folders.leave(folder, c.first_made_copy);
    EXPECT_TRUE(fs::exists(folder)) << c.name << ": the second video still works in it";
    folders.leave(folder, c.second_made_copy);
    EXPECT_EQ(fs::exists(folder), c.kept) << c.name;
  }
}

}  // namespace
}  // namespace marquill
