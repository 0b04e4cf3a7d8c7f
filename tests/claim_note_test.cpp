#include "run/claim_note.h"

#include <gtest/gtest.h>

namespace marquill {
namespace {

TEST(ClaimNote, ReadsBackWhatItWrites) {
  const ClaimHolder holder{"node-07.cluster", 4242, "2026-12-15 20:33:34 UTC"};
  EXPECT_EQ(claim_note(holder), "host=node-07.cluster\npid=4242\nsince=2026-12-15 20:33:34 UTC\n");
  EXPECT_EQ(read_claim_note(claim_note(holder)), holder);
}

// Another run's note may be cut short by a read that came while it was written, may come from
// a later version with more lines, or may hold anything someone put in the file.
TEST(ClaimNote, NamesAHolderOnlyWhenEveryPartIsThere) {
  const struct {
    const char* note;
    std::optional<ClaimHolder> holder;
  } cases[] = {
      {"since=T\nuser=ann\nhost=n1\npid=7", ClaimHolder{"n1", 7, "T"}},
      {"host=n1\npid=7\nsince=2026-12-15 20:3", ClaimHolder{"n1", 7, "2026-12-15 20:3"}},
      {"host=n1\npid=7\n", std::nullopt},
      {"host=n1\npid=7x\nsince=T\n", std::nullopt},
      {"host=n1\npid=\nsince=T\n", std::nullopt},
      {"host=n1\npid=-7\nsince=T\n", std::nullopt},
      {"hostname=n1\npid=7\nsince=T\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_claim_note(c.note), c.holder) << c.note;
}

TEST(ClaimNote, PassedOverLineShowsNoControlCharacters) {
  EXPECT_EQ(passed_over_line({"n1\x1b[2J", 7, "2026-12-15 20:33:34 UTC\r"}),
            "Claimed by n1?[2J (pid 7) since 2026-12-15 20:33:34 UTC?: passed over");
}

}  // namespace
}  // namespace marquill
