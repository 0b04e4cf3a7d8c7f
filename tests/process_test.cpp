#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_support.h"

namespace marquill {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

PipeSink collect(std::vector<std::uint8_t>& into) {
  return [&into](std::span<const std::uint8_t> bytes) {
    into.insert(into.end(), bytes.begin(), bytes.end());
  };
}

TEST(ChildProcess, MissingProgramIsReportedNotThrown) {
  std::string error;
  auto child = ChildProcess::start({"/nonexistent/ffmpeg", "-i", "x"}, {}, error);
  EXPECT_FALSE(child);
  EXPECT_EQ(error, "No such file or directory");
}

TEST(ChildProcess, ArgumentsReachTheChildExactlyWithoutAShell) {
  std::vector<std::string> args = {"it's",        "a \"b\" c",   "$HOME", "*",
                                   "back\\slash", "caf\xC3\xA9", ""};
  std::vector<std::string> argv = {"/usr/bin/printf", "%s|"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  auto child = ChildProcess::start(argv, {ChildStream::pipe, ChildStream::discard}, error);
  ASSERT_TRUE(child) << error;
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(child->drain(collect(out), {}, std::nullopt));
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(text_of(out), "it's|a \"b\" c|$HOME|*|back\\slash|caf\xC3\xA9||");
}

TEST(ChildProcess, ExitStatusAndDeathBySignalAreReported) {
  TempDir dir;
  testing::write_script(dir / "exit3", "exit 3");
  testing::write_script(dir / "crash", "kill -SEGV $$");
  EXPECT_EQ(testing::run_program({(dir / "exit3").string()}), 3);
  EXPECT_EQ(testing::run_program({(dir / "crash").string()}), 128 + 11);
}

TEST(ChildProcess, BothPipesAreDrainedTogether) {
  // Each pipe holds far more than a pipe buffer, so reading one to its end before the other
  // would leave the child blocked on the second for ever.
  TempDir dir;
  testing::write_script(dir / "chatty",
                        "head -c 3000000 /dev/zero >&2 & head -c 2000000 /dev/zero; wait");
  std::string error;
  auto child = ChildProcess::start({(dir / "chatty").string()},
                                   {ChildStream::pipe, ChildStream::pipe}, error);
  ASSERT_TRUE(child) << error;
  std::vector<std::uint8_t> out, err;
  EXPECT_TRUE(child->drain(collect(out), collect(err), 20s));
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(out.size(), 2000000u);
  EXPECT_EQ(err.size(), 3000000u);
}

TEST(ChildProcess, TimeLimitEndsTheDrainAndKillKeepsWhatWasWritten) {
  TempDir dir;
  testing::write_script(dir / "hang", "printf started; exec sleep 30");
  std::string error;
  auto child =
      ChildProcess::start({(dir / "hang").string()}, {ChildStream::pipe, ChildStream::pipe}, error);
  ASSERT_TRUE(child) << error;
  std::vector<std::uint8_t> out;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(child->drain(collect(out), {}, 300ms));
  child->kill_and_drain(collect(out), {});
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_EQ(child->wait(), 128 + 9);
  EXPECT_EQ(text_of(out), "started");
}

TEST(ChildProcess, ReadFillsTheWholeBufferAcrossShortWrites) {
  TempDir dir;
  testing::write_script(dir / "slow", "printf abc; sleep 0.05; printf def; sleep 0.05; printf gh");
  std::string error;
  auto child = ChildProcess::start({(dir / "slow").string()},
                                   {ChildStream::pipe, ChildStream::discard}, error);
  ASSERT_TRUE(child) << error;
  std::vector<std::uint8_t> buffer(5);
  ASSERT_EQ(child->read_out(buffer), 5u);
  EXPECT_EQ(text_of(buffer), "abcde");
  ASSERT_EQ(child->read_out(buffer), 3u);
  EXPECT_EQ(text_of(buffer).substr(0, 3), "fgh");
  EXPECT_EQ(child->read_out(buffer), 0u);
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, DroppingARunningChildEndsIt) {
  TempDir dir;
  testing::write_script(dir / "hang", "exec sleep 30");
  std::string error;
  auto begin = std::chrono::steady_clock::now();
  {
    auto child = ChildProcess::start({(dir / "hang").string()}, {}, error);
    ASSERT_TRUE(child) << error;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

}  // namespace
}  // namespace marquill
