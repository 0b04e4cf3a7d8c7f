#include "run/invocation.h"

#include <gtest/gtest.h>

namespace marquill {
namespace {

TEST(Invocation, ArgumentsAreSelectionsOptionsOrMistakes) {
  const auto exists = [](std::string_view path) { return path == "-clips" || path == "--help"; };
  const struct {
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> selections;
  } cases[] = {
      {{"marquill"}, Action::run, {}},
      {{"marquill", "a.mp4,b", "c d"}, Action::run, {"a.mp4,b", "c d"}},
      {{"marquill", "-psn_0_12345", "a.mp4"}, Action::run, {"a.mp4"}},
      {{"marquill", "-clips", "x"}, Action::run, {"-clips", "x"}},
      {{"marquill", "--", "-x", "--version"}, Action::run, {"-x", "--version"}},
      {{"marquill", "a.mp4", "--help"}, Action::run, {"a.mp4", "--help"}},
      {{"marquill", "-h"}, Action::help, {}},
      {{"marquill", "a.mp4", "--version"}, Action::version, {}},
      {{"marquill", "--frobnicate", "a.mp4"}, Action::usage_error, {}},
      {{"marquill", "-"}, Action::usage_error, {}},
  };
  for (const auto& c : cases) {
    const Invocation invocation = parse_invocation(c.args, exists);
    EXPECT_EQ(invocation.action, c.action) << c.args.back();
    EXPECT_EQ(invocation.selections, c.selections) << c.args.back();
  }
  EXPECT_EQ(parse_invocation({"marquill", "--frobnicate"}, exists).problem,
            "unknown option '--frobnicate'");
}

}  // namespace
}  // namespace marquill
