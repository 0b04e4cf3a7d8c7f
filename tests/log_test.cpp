/*
 * Checks where a log entry ends up and in what form: on the console, in the log file, or in a
 * fallback file when the log file cannot be opened. The tests set the target's hooks (clock,
 * console character test, terminal test, line reader) before they call log or user_pause, then
 * compare the captured console text and the files byte for byte. The fallback cases point the log
 * file into a folder that is never created, so that the fallback is tried. The rest cover the
 * cleaning of control characters and the pause that waits for Enter.
 */
#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/utf8_text.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::TempDir;

TEST(Log, EntryGoesToConsoleAndFileWithOneTimestamp) {
  TempDir dir;
  CapturedLog captured(dir / "overlay_log.txt");
  captured.target.timestamp = [] { return std::string("2026-12-15 09:05:01"); };
  log(captured.target, "FFmpeg error (full output):");
  // The message's second line gets no timestamp of its own: the prefix belongs to the entry, not
  // to the line.
  log(captured.target, "line one\nline two");
  const std::string expected =
      "[2026-12-15 09:05:01] FFmpeg error (full output):\n"
      "[2026-12-15 09:05:01] line one\nline two\n";
  EXPECT_EQ(captured.console, expected);
  EXPECT_EQ(testing::read_file(dir / "overlay_log.txt"), expected);
}

TEST(Log, ConsoleWithoutUnicodeShowsQuestionMarksWhileFileKeepsUtf8) {
  TempDir dir;
  CapturedLog captured(dir / "overlay_log.txt");
  // This accepts the check mark by itself, yet the console is expected to show it as a question
  // mark too. The text is judged as a whole: once it fails, each character beyond ASCII becomes
  // one question mark, however many bytes it has.
  captured.target.console_can_represent = [](std::string_view text) {
    return text.find('\xC3') == std::string_view::npos;  // no accented Latin letters
  };
  log(captured.target, "Camera: Caf\xC3\xA9 \xE2\x9C\x93 du March\xC3\xA9");
  EXPECT_EQ(captured.console, "[T] Camera: Caf? ? du March?\n");
  EXPECT_EQ(testing::read_file(dir / "overlay_log.txt"),
            "[T] Camera: Caf\xC3\xA9 \xE2\x9C\x93 du March\xC3\xA9\n");
}

TEST(Log, UnwritableLogFileSendsEachEntryToTheFallbackWithItsReason) {
  TempDir dir;
  CapturedLog captured(dir / "missing-folder" / "overlay_log.txt");
  captured.target.fallback_file = dir / "overlay_debug.txt";
  log(captured.target, "first");
  log(captured.target, "second");
  const std::string reason = "[LOG ERROR] Could not write to " +
                             (dir / "missing-folder" / "overlay_log.txt").string() +
                             ": No such file or directory\n";
  // The reason comes again before the second entry, and without a timestamp. The console shows
  // neither copy of it.
  EXPECT_EQ(testing::read_file(dir / "overlay_debug.txt"),
            reason + "[T] first\n" + reason + "[T] second\n");
  EXPECT_EQ(captured.console, "[T] first\n[T] second\n");
}

TEST(Log, FallbackFileThatIsASymbolicLinkIsNotFollowed) {
  TempDir dir;
  CapturedLog captured(dir / "missing-folder" / "overlay_log.txt");
  std::ofstream(dir / "victim.txt") << "keep me";
  fs::create_symlink(dir / "victim.txt", dir / "overlay_debug.txt");
  captured.target.fallback_file = dir / "overlay_debug.txt";
  log(captured.target, "entry");
  // The link's target must keep its bytes, while the entry still reaches the console.
  EXPECT_EQ(testing::read_file(dir / "victim.txt"), "keep me");
  EXPECT_EQ(captured.console, "[T] entry\n");
}

// Another user who made the fallback file first would read every entry of the user's.
TEST(Log, FallbackFileOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  TempDir dir;
  CapturedLog captured(dir / "missing-folder" / "overlay_log.txt");
  std::ofstream(dir / "overlay_debug.txt") << "theirs";
  // Root can write to the file whatever its mode, so unchanged contents show that its owner was
  // looked at.
  ASSERT_EQ(::chown((dir / "overlay_debug.txt").c_str(), 65534, 65534), 0);
  captured.target.fallback_file = dir / "overlay_debug.txt";
  log(captured.target, "entry");
  EXPECT_EQ(testing::read_file(dir / "overlay_debug.txt"), "theirs");
  EXPECT_EQ(captured.console, "[T] entry\n");
}

// A FIFO planted at the fallback's name must neither hang the program (nobody reading) nor
// receive the log (somebody reading).
TEST(Log, FallbackFileThatIsAFifoIsRefusedWithoutBlocking) {
  for (bool reader : {false, true}) {
    TempDir dir;
    CapturedLog captured(dir / "missing-folder" / "overlay_log.txt");
    captured.target.fallback_file = dir / "overlay_debug.txt";
    ASSERT_EQ(::mkfifo(captured.target.fallback_file.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would itself wait for a writer, and the test would hang before
    // it logged anything.
    const int read_end =
        reader ? ::open(captured.target.fallback_file.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    log(captured.target, "entry");
    EXPECT_EQ(captured.console, "[T] entry\n");
    if (reader) {
      char byte;
      // With no writer left and nothing written, read returns 0; a single logged byte would make
      // it return 1.
      EXPECT_EQ(::read(read_end, &byte, 1), 0) << "the FIFO received the log";
      ::close(read_end);
    }
  }
}

TEST(ShownSafely, ControlCharactersAndInvalidBytesBecomeQuestionMarks) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x07b" would
  // be one character, not BEL and a "b".
  const struct {
    std::string text;
    // With replace, a newline in a file name cannot start what looks like a new entry. With keep,
    // newlines and tabs stay, but an escape character is still replaced.
    LineBreaks line_breaks;
    std::string shown;
  } cases[] = {
      {"clip\n[2026-01-01 00:00:00] forged.mp4", LineBreaks::replace,
       "clip?[2026-01-01 00:00:00] forged.mp4"},
      {"a\x1b]0;title\x07"
       "b\x1b[2Jc",
       LineBreaks::replace, "a?]0;title?b?[2Jc"},
      {"tab\tcr\rdel\x7f", LineBreaks::replace, "tab?cr?del?"},
      {"c1 \xC2\x9B"
       "6n and a lone \x9B",
       LineBreaks::replace, "c1 ?6n and a lone ?"},
      {"Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xA5", LineBreaks::replace,
       "Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xA5"},
      {"line one\n\tline two\x1b[0m", LineBreaks::keep, "line one\n\tline two?[0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_safely(c.text, c.line_breaks), c.shown) << c.text;
}

TEST(Log, EscapeSequencesNeverReachTheConsoleOrTheFile) {
  TempDir dir;
  CapturedLog captured(dir / "overlay_log.txt");
  log(captured.target, "Processing: \x1b[31mred\x1b[0m.mp4\nsecond line");
  EXPECT_EQ(captured.console, "[T] Processing: ?[31mred?[0m.mp4\nsecond line\n");
  // The file gets the cleaned text as well, with the message's own line break kept in both.
  EXPECT_EQ(testing::read_file(dir / "overlay_log.txt"), captured.console);
}

TEST(Log, NeitherFileWritableStillReachesTheConsole) {
  CapturedLog captured;
  log(captured.target, "only here");
  // The captured entries hold the bare message, without the timestamp prefix that the console has.
  EXPECT_EQ(captured.entries, std::vector<std::string>{"only here"});
}

TEST(Log, RealTimestampHasTheLocalDateAndTimeForm) {
  CapturedLog captured;
  captured.target.timestamp = local_timestamp;
  log(captured.target, "x");
  // The length must match before the fixed positions below are read. They count the opening
  // bracket: the year fills 1 to 4, so the dashes are at 5 and 8.
  ASSERT_EQ(captured.console.size(), std::string("[2026-12-15 09:05:01] x\n").size());
  for (std::size_t i : {5u, 8u}) EXPECT_EQ(captured.console[i], '-');
  for (std::size_t i : {14u, 17u}) EXPECT_EQ(captured.console[i], ':');
}

TEST(UserPause, WaitsOnlyOnATerminalAndLogsEitherWay) {
  const struct {
    bool terminal;
    bool prompted;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    CapturedLog captured;
    int reads = 0;
    captured.target.input_is_terminal = [&] { return c.terminal; };
    captured.target.read_console_line = [&] {
      ++reads;
      return std::optional<std::string>();  // closed input returns at once
    };
    user_pause(captured.target, "No videos", "No .mp4 files to process");
    EXPECT_EQ(captured.entries, std::vector<std::string>{"No videos: No .mp4 files to process"});
    // The prompt is console text only: the entries above hold just the title and message joined by
    // a colon, with or without a terminal.
    EXPECT_EQ(captured.console.ends_with("\nPress Enter to close..."), c.prompted) << c.terminal;
    EXPECT_EQ(reads, c.prompted ? 1 : 0) << "a pipe's lines belong to whatever runs next";
  }
}

}  // namespace
}  // namespace marquill
