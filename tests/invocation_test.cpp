/*
 * Feeds argument lists to parse_invocation and compares the Invocation it returns: the action, the
 * selections or option values, and in some checks the problem text. The program name comes first
 * in each list, as on a real command line. A lambda answers whether a path exists, so results do
 * not depend on the disk. A dashed argument that it reports as existing can thereby become a
 * selection instead of an option.
 */
#include "run/invocation.h"

#include <gtest/gtest.h>

namespace marquill {
namespace {

TEST(Invocation, ArgumentsAreSelectionsOptionsOrMistakes) {
  // Only these two names count as existing, so --help after a.mp4 is a selection, while -h still
  // asks for help.
  const auto exists = [](std::string_view path) { return path == "-clips" || path == "--help"; };
  // A comma does not split a selection, and -psn_0_12345 is dropped without an error. After -- the
  // rest are selections, although the lambda denies that -x and --version exist.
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
    // In the rows that do not run, no selections come back, even when a.mp4 was given before
    // --version.
    EXPECT_EQ(invocation.selections, c.selections) << c.args.back();
  }
  EXPECT_EQ(parse_invocation({"marquill", "--frobnicate"}, exists).problem,
            "unknown option '--frobnicate'");
}

TEST(Invocation, JobsTakesANumberOrAutoInEveryForm) {
  // Used only after the loop; the rows run with a lambda that finds nothing, so that -j stays an
  // option there.
  const auto exists = [](std::string_view path) { return path == "-j"; };
  const struct {
    std::vector<std::string> args;
    Action action;
    // Empty without the option, for auto and after a usage error, so the action is needed to tell
    // these apart. The last use wins: -j 2 followed by --jobs auto ends up empty. The number must
    // be read to its end, so 2x fails, and 1 to 64 is the range.
    std::optional<int> jobs;
  } cases[] = {
      {{"marquill", "a.mp4"}, Action::run, std::nullopt},
      {{"marquill", "--jobs", "3", "a.mp4"}, Action::run, 3},
      {{"marquill", "--jobs=2"}, Action::run, 2},
      {{"marquill", "-j", "4"}, Action::run, 4},
      {{"marquill", "-j5"}, Action::run, 5},
      {{"marquill", "-j", "2", "--jobs", "auto"}, Action::run, std::nullopt},
      {{"marquill", "--jobs", "64"}, Action::run, 64},
      {{"marquill", "--jobs", "0"}, Action::usage_error, std::nullopt},
      {{"marquill", "--jobs", "65"}, Action::usage_error, std::nullopt},
      {{"marquill", "--jobs", "2x"}, Action::usage_error, std::nullopt},
      {{"marquill", "--jobs"}, Action::usage_error, std::nullopt},
      {{"marquill", "--jobsx"}, Action::usage_error, std::nullopt},
  };
  for (const auto& c : cases) {
    const Invocation invocation = parse_invocation(c.args, [](std::string_view) { return false; });
    EXPECT_EQ(invocation.action, c.action) << c.args.back();
    EXPECT_EQ(invocation.jobs.videos_at_once, c.jobs) << c.args.back();
  }
  EXPECT_EQ(parse_invocation({"marquill", "--jobs", "0"}, exists).problem,
            "--jobs takes 'auto' or a number from 1 to 64");
  EXPECT_EQ(parse_invocation({"marquill", "-j"}, exists).selections, std::vector<std::string>{"-j"})
      << "a folder named like the option is a folder";
}

TEST(Invocation, OutputTakesAFolderInEveryForm) {
  const struct {
    std::vector<std::string> args;
    Action action;
    // A value may begin with a dash: -o takes -x as the folder although nothing of that name
    // exists. An empty value, as in --output=, is a mistake just like a missing one.
    std::optional<std::string> output;
  } cases[] = {
      {{"marquill", "a.mp4"}, Action::run, std::nullopt},
      {{"marquill", "--output", "/media/out", "a.mp4"}, Action::run, "/media/out"},
      {{"marquill", "--output=out dir"}, Action::run, "out dir"},
      {{"marquill", "-o", "-x"}, Action::run, "-x"},
      {{"marquill", "-oout"}, Action::run, "out"},
      {{"marquill", "a.mp4", "-o"}, Action::usage_error, std::nullopt},
      {{"marquill", "--output="}, Action::usage_error, std::nullopt},
  };
  for (const auto& c : cases) {
    const Invocation invocation = parse_invocation(c.args, [](std::string_view) { return false; });
    EXPECT_EQ(invocation.action, c.action) << c.args.back();
    EXPECT_EQ(invocation.output_folder, c.output) << c.args.back();
  }
  // The message names the long option even when the short one was typed.
  EXPECT_EQ(parse_invocation({"marquill", "-o"}, [](std::string_view) { return false; }).problem,
            "--output takes a folder");
}

TEST(Invocation, SizeTakesSourceOnly) {
  const auto none = [](std::string_view) { return false; };
  EXPECT_EQ(parse_invocation({"marquill", "a.mp4"}, none).size, CopySize::quality);
  EXPECT_EQ(parse_invocation({"marquill", "--size", "source", "a.mp4"}, none).size,
            CopySize::source);
  EXPECT_EQ(parse_invocation({"marquill", "--size=source"}, none).size, CopySize::source);
  // The first element spells out its type so that the list's element type can be deduced; the bare
  // braces after it then convert.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"marquill", "--size"},
                                               {"marquill", "--size", "small"},
                                               {"marquill", "--sizes=source"}}) {
    EXPECT_EQ(parse_invocation(args, none).action, Action::usage_error) << args.back();
  }
  EXPECT_EQ(parse_invocation({"marquill", "--size", "x"}, none).problem, "--size takes 'source'");
}

TEST(Invocation, EncoderTakesAutoOrAnEncoderOfTheTable) {
  const auto none = [](std::string_view) { return false; };
  // Without the option the encoder is libx264, not auto. Case matters, so AUTO fails.
  const struct {
    std::vector<std::string> args;
    std::string encoder;  // empty: a usage error
  } cases[] = {
      {{"marquill", "a.mp4"}, "libx264"},
      {{"marquill", "--encoder", "auto"}, "auto"},
      {{"marquill", "--encoder=h264_qsv"}, "h264_qsv"},
      {{"marquill", "--encoder", "h264_videotoolbox", "a.mp4"}, "h264_videotoolbox"},
      {{"marquill", "--encoder"}, ""},
      {{"marquill", "--encoder", "hevc_nvenc"}, ""},
      {{"marquill", "--encoder", "AUTO"}, ""},
  };
  for (const auto& c : cases) {
    const Invocation invocation = parse_invocation(c.args, none);
    if (c.encoder.empty()) {
      EXPECT_EQ(invocation.action, Action::usage_error) << c.args.back();
      // Only the start of the message is compared, so the names listed after libx264 can change
      // without touching this test.
      EXPECT_TRUE(invocation.problem.starts_with("--encoder takes 'auto', 'libx264'"));
    } else {
      EXPECT_EQ(invocation.encoder, c.encoder) << c.args.back();
    }
  }
}

TEST(Invocation, WatchTakesASettleTimeAndGoesWithNeitherDryRunNorSettleAlone) {
  // A rejected list comes back with default values: --watch --settle 86401 yields watch false and
  // settle 10, although --watch came first.
  const struct {
    std::vector<std::string> args;
    Action action;
    bool watch;
    // From 0 to 86400 seconds, both ends allowed. The nan row matters because nan compares false
    // with both limits, so a check for values outside them would let it through. --settle=30
    // before --watch is accepted, so a missing --watch can be judged only once the whole list is
    // read.
    double settle;
  } cases[] = {
      {{"marquill", "a"}, Action::run, false, 10},
      {{"marquill", "--watch", "a"}, Action::run, true, 10},
      {{"marquill", "--watch", "--settle", "0.5", "a"}, Action::run, true, 0.5},
      {{"marquill", "--settle=30", "--watch"}, Action::run, true, 30},
      {{"marquill", "--watch", "--settle", "0"}, Action::run, true, 0},
      {{"marquill", "--watch", "--settle", "86400"}, Action::run, true, 86400},
      {{"marquill", "--watch", "--settle", "86401"}, Action::usage_error, false, 10},
      {{"marquill", "--watch", "--settle", "-1"}, Action::usage_error, false, 10},
      {{"marquill", "--watch", "--settle", "nan"}, Action::usage_error, false, 10},
      {{"marquill", "--watch", "--settle", "5s"}, Action::usage_error, false, 10},
      {{"marquill", "--watch", "--settle"}, Action::usage_error, false, 10},
      {{"marquill", "--settle", "5", "a"}, Action::usage_error, false, 10},
      {{"marquill", "--watch", "--dry-run"}, Action::usage_error, false, 10},
  };
  for (const auto& c : cases) {
    const Invocation invocation = parse_invocation(c.args, [](std::string_view) { return false; });
    EXPECT_EQ(invocation.action, c.action) << c.args.back();
    EXPECT_EQ(invocation.watch, c.watch) << c.args.back();
    // Exact comparison works here, because 0.5 and the whole numbers used have exact binary forms.
    EXPECT_EQ(invocation.settle_seconds, c.settle) << c.args.back();
  }
}

}  // namespace
}  // namespace marquill
