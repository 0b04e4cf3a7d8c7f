/*
 * Runs the marquill executable as a child process inside a temporary folder and judges it from
 * outside: by console text, exit status, log file and the copies it leaves. The tests put a
 * generated clip or a text file named like a video there, start the program through the
 * test_support helpers and search what comes back. Those that run the executable from its build
 * tree are skipped when that tree has no FFmpeg.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Matches the whole rest of a log line after its bracketed prefix: the closing newline keeps
// "Folder: /a" from matching a line that says "Folder: /a/src".
bool has_line(const std::string& out, const std::string& message) {
  return out.find("] " + message + "\n") != std::string::npos;
}

TEST(Program, FromItsBuildTreeItLogsInTheWorkingFolderAndUsesTheTreesFfmpeg) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  // The folder and FFmpeg lines are expected even though the only video is unusable, so no real
  // clip is needed.
  std::ofstream(dir / "broken.mp4") << "not a video";
  std::string out = testing::run_in(dir.path(), {MARQUILL_EXECUTABLE, "broken.mp4"});
  EXPECT_TRUE(has_line(out, "Folder: " + (fs::path(MARQUILL_SOURCE_DIR) / "src").string())) << out;
  EXPECT_TRUE(has_line(out, "Using ffmpeg: " + testing::tree_ffmpeg(MARQUILL_SOURCE_DIR).string()));
  // Compared byte for byte, so a line sent only to the console or only to the log fails the test.
  EXPECT_EQ(testing::read_file(dir / "overlay_log.txt"), out);
}

TEST(Program, CopiedElsewhereItUsesThePackagedPlaces) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::copy_file(MARQUILL_EXECUTABLE, dir / "bin" / "marquill");
  std::ofstream(dir / "broken.mp4") << "not a video";
  // The state folder is placed inside the temporary one, so the log lands where the test can read
  // it and not in the user's own.
  std::string out =
      testing::run_in(dir.path(), {"XDG_STATE_HOME=" + (dir / "state").string(),
                                   (dir / "bin" / "marquill").string(), "broken.mp4"});
  EXPECT_TRUE(has_line(out, "Folder: " + dir.path().string())) << out;
  // The path runs from the end of this marker to the next newline. Without a newline, substr stops
  // at the end of the text.
  const std::size_t at = out.find("] Using ffmpeg: ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t from = at + std::string("] Using ffmpeg: ").size();
  const fs::path used = out.substr(from, out.find('\n', from) - from);
  // Compares the files themselves, not their spelling, so a symbolic link to the same FFmpeg
  // passes.
  EXPECT_TRUE(fs::equivalent(used, testing::test_ffmpeg())) << "with none beside it, PATH's";
  EXPECT_EQ(testing::read_file(dir / "state" / "CorvantaMarquill" / "overlay_log.txt"), out);
  EXPECT_FALSE(fs::exists(dir / "overlay_log.txt"));
}

TEST(Program, AsciiConsoleGetsQuestionMarksWhileTheLogKeepsUtf8) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  // The accented letter takes two bytes and the check mark three, yet the console must show one
  // question mark for each character, not for each byte.
  const std::string name = "Caf\xC3\xA9 \xE2\x9C\x93.mp4";
  std::ofstream(dir / name) << "not a video";
  std::string out = testing::run_in(dir.path(), {"LC_ALL=C", MARQUILL_EXECUTABLE, name});
  EXPECT_TRUE(has_line(out, "[1/1] Processing: Caf? ?.mp4")) << out;
  EXPECT_NE(testing::read_file(dir / "overlay_log.txt").find("] [1/1] Processing: " + name + "\n"),
            std::string::npos);
}

TEST(Program, ExitStatusTellsScriptsHowTheRunWent) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  std::ofstream(dir / "broken.mp4") << "not a video";
  testing::make_clip(dir / "good.mp4", {"--seconds", "1"});
  // The same video under a name that has no copy yet, so a run on it cannot be skipped and does
  // need FFmpeg.
  fs::copy_file(dir / "good.mp4", dir / "fresh.mp4");
  fs::create_directories(dir / "bin");
  fs::copy_file(MARQUILL_EXECUTABLE, dir / "bin" / "marquill");
  testing::write_script(dir / "bin" / "ffmpeg", "exit 127");
  const std::string program = MARQUILL_EXECUTABLE;
  // The order matters, as the cases share one folder: the first run leaves a copy of good.mp4, and
  // later runs on that name rely on it to be skipped.
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{program, "good.mp4"}, 0},
      {{program, "good.mp4"}, 0},  // now skipped
      {{program, "broken.mp4,good.mp4"}, 1},
      {{program, "nothing-here.mp4"}, 0},
      {{program, "--frobnicate"}, 2},
      {{(dir / "bin" / "marquill").string(), "good.mp4"}, 0},   // skipped: FFmpeg is not needed
      {{(dir / "bin" / "marquill").string(), "fresh.mp4"}, 2},  // its FFmpeg cannot run
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::run_program_in(dir.path(), c.args).status, c.status) << c.args.back();
  }
}

TEST(Program, OptionsPrintAndExitWithoutARun) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  const std::string program = MARQUILL_EXECUTABLE;
  const testing::ProgramRun help = testing::run_program_in(dir.path(), {program, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: marquill [OPTION]... [SELECTION]...\n")) << help.out;
  EXPECT_NE(help.out.find("  2      a usage error, or FFmpeg cannot be run\n"), std::string::npos);
  const testing::ProgramRun version = testing::run_program_in(dir.path(), {program, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("marquill 1.")) << version.out;
  EXPECT_NE(version.out.find("(ffmpeg version "), std::string::npos) << version.out;
  const testing::ProgramRun unknown = testing::run_program_in(dir.path(), {program, "-x"});
  EXPECT_EQ(unknown.status, 2);
  // The complaint goes to standard error alone, so a script reading standard output gets nothing.
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "marquill: unknown option '-x'\nTry 'marquill --help' for more information.\n");
  // Checked after all three calls, so none of them may have opened a log here.
  EXPECT_FALSE(fs::exists(dir / "overlay_log.txt"));
}

// On a terminal the console shows one line for the current video, rewritten in place and replaced
// by the next log line; into a pipe or a file nothing of it is written.
TEST(Program, VideoProgressLineOnlyOnATerminal) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  testing::make_clip(dir / "clip.mp4", {"--seconds", "3"});
  const testing::ProgramRun on_terminal =
      testing::run_on_terminal(dir.path(), MARQUILL_EXECUTABLE, "clip.mp4");
  EXPECT_EQ(on_terminal.status, 0) << on_terminal.out;
  EXPECT_NE(on_terminal.out.find("\rclip.mp4: 100%"), std::string::npos) << on_terminal.out;
  // Carriage return, then the escape sequence that clears from the cursor to the end of the
  // screen.
  EXPECT_NE(on_terminal.out.find("\r\x1b[J["), std::string::npos)
      << "the next log line takes the status line's place";

  // With the first run's copy still there, the clip would be skipped and no "Created" line would
  // appear.
  fs::remove_all(dir / "with_overlay");
  // TERM names a capable terminal, so the missing progress line must come from the output being a
  // pipe.
  const std::string into_pipe =
      testing::run_in(dir.path(), {"TERM=xterm", MARQUILL_EXECUTABLE, "clip.mp4"});
  EXPECT_NE(into_pipe.find("] Created: clip_overlay.mp4"), std::string::npos) << into_pipe;
  EXPECT_EQ(into_pipe.find('\r'), std::string::npos);
  EXPECT_EQ(into_pipe.find("\x1b["), std::string::npos);
  // The colon and space matter: an ordinary "Processing: clip.mp4" line ends right after the name
  // and does not match.
  EXPECT_EQ(testing::read_file(dir / "overlay_log.txt").find("clip.mp4: "), std::string::npos)
      << "the log file never gets progress lines";
}

// With two videos at once a terminal shows a line for each, the pair redrawn in place: the cursor
// goes back up over the first line before the next pair or the next log line.
TEST(Program, TwoVideosAtOnceShowTwoStatusLinesOnATerminal) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  testing::make_clip(dir / "a.mp4", {"--seconds", "4", "--size", "640x360"});
  testing::make_clip(dir / "b.mp4", {"--seconds", "4", "--size", "640x360"});
  const testing::ProgramRun run =
      testing::run_on_terminal(dir.path(), MARQUILL_EXECUTABLE, "--jobs 2 a.mp4,b.mp4");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\r\nb.mp4: "), std::string::npos) << run.out;  // the terminal adds \r
  // After two lines the cursor stands on the second, so going up one row reaches the first before
  // everything below is cleared.
  EXPECT_NE(run.out.find("\r\x1b[1A\x1b[J"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace marquill
