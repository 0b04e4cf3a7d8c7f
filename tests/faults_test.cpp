// The whole program under faults that real machines bring: signals, several runs at once, an
// ignored SIGCHLD, a reader that goes away, and names that look like options or protocols.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "mp4/file_check.h"
#include "platform/files.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kProgram = MARQUILL_EXECUTABLE;

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Runs a shell script in the folder and returns what it printed.
std::string shell(const fs::path& folder, const std::string& script) {
  return testing::run_program_in(folder, {"/bin/sh", "-c", script}).out;
}

// What is left in an output folder beside the copies and their record table; a folder removed as
// empty holds nothing.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("_overlay.mp4") && name != "captions.csv") names.push_back(name);
  }
  return names;
}

// An installed copy in dir/bin whose FFmpeg encodes at the video's own pace, so that a signal
// or a second run meets the encode.
void install_paced_copy(const TempDir& dir) {
  fs::create_directories(dir / "bin");
  fs::copy_file(kProgram, dir / "bin" / "marquill");
  testing::write_script(dir / "bin" / "ffmpeg", "for a; do [ \"$a\" = -vf ] && exec '" +
                                                    testing::test_ffmpeg().string() +
                                                    "' -re \"$@\"; done\nexec '" +
                                                    testing::test_ffmpeg().string() + "' \"$@\"");
}

// Shell lines that start the installed copy on clip.mp4 in the background, as $pid, and wait
// until its FFmpeg has written into the temporary copy.
const std::string kStartedIntoTheEncode =
    "export XDG_STATE_HOME=\"$PWD/state\"\n"
    "bin/marquill clip.mp4 >/dev/null 2>&1 &\n"
    "pid=$!; i=0\n"
    "until [ -n \"$(find with_overlay -name '.clip~*' -size +0 2>/dev/null)\" ] || [ $i -gt 600 ];"
    " do sleep 0.05; i=$((i+1)); done\n";

TEST(Faults, TermDuringAnEncodeEndsEverythingCleanlyAndTheNextRunFinishes) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  testing::make_clip(dir / "clip.mp4", {"--seconds", "8"});
  install_paced_copy(dir);
  const std::string out =
      shell(dir.path(), kStartedIntoTheEncode +
                            "kill -TERM $pid; wait $pid; echo status=$?\n"
                            "sleep 0.5; pgrep -f \"$PWD/with_overlay\" || echo no-ffmpeg-left");
  EXPECT_NE(out.find("status=143"), std::string::npos) << out;
  EXPECT_NE(out.find("no-ffmpeg-left"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "with_overlay" / "clip_overlay.mp4"));
  EXPECT_TRUE(leftovers(dir / "with_overlay").empty());
  const std::string log =
      testing::read_file(dir / "state" / "CorvantaMarquill" / "overlay_log.txt");
  EXPECT_NE(log.find("] Processing interrupted\n"), std::string::npos) << log;

  const testing::ProgramRun again = testing::run_program_in(dir.path(), {kProgram, "clip.mp4"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(check_mp4_file(dir / "with_overlay" / "clip_overlay.mp4").whole());
}

TEST(Faults, TwoRunsOnOneFolderShareTheWorkAndEncodeEachVideoOnce) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  fs::create_directories(dir / "clips");
  for (const char* name : {"a", "b", "c", "d"}) {
    testing::make_clip(dir / "clips" / (std::string(name) + ".mp4"), {"--seconds", "3"});
  }
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  const std::string clips = (dir / "clips").string();
  const std::string out =
      shell(dir.path(), "(cd one && '" + kProgram + "' '" + clips +
                            "' >/dev/null; echo one=$?) &\n"
                            "(cd two && '" +
                            kProgram + "' '" + clips + "' >/dev/null; echo two=$?) &\nwait");
  EXPECT_NE(out.find("one=0"), std::string::npos) << out;
  EXPECT_NE(out.find("two=0"), std::string::npos) << out;
  const std::string logs = testing::read_file(dir / "one" / "overlay_log.txt") +
                           testing::read_file(dir / "two" / "overlay_log.txt");
  EXPECT_EQ(count_of(logs, "] FFmpeg command: "), 4) << logs;
  EXPECT_EQ(count_of(logs, "] Created: "), 4);
  for (const char* name : {"a", "b", "c", "d"}) {
    const fs::path copy = dir / "clips" / "with_overlay" / (std::string(name) + "_overlay.mp4");
    EXPECT_TRUE(check_mp4_file(copy).whole()) << copy;
  }
  EXPECT_TRUE(leftovers(dir / "clips" / "with_overlay").empty());
}

TEST(Faults, IgnoredSigchldFromTheParentCannotTurnAFailureIntoSuccess) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  std::ofstream(dir / "broken.mp4") << "not a video";
  const std::string out =
      shell(dir.path(), "trap '' CHLD; '" + kProgram + "' broken.mp4 >/dev/null; echo status=$?");
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "with_overlay" / "broken_overlay.mp4"));
}

TEST(Faults, ReaderThatClosesStandardOutputDoesNotStopTheRun) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  testing::make_clip(dir / "clip.mp4", {"--seconds", "1"});
  const std::string out =
      shell(dir.path(), "{ '" + kProgram +
                            "' clip.mp4; echo $? > status; } | head -c 10 >/dev/null; "
                            "cat status");
  EXPECT_EQ(out, "0\n");
  EXPECT_TRUE(fs::exists(dir / "with_overlay" / "clip_overlay.mp4"));
  EXPECT_NE(testing::read_file(dir / "overlay_log.txt").find("] Created: clip_overlay.mp4"),
            std::string::npos);
}

TEST(Faults, FoldersNamedLikeOptionsOrProtocolsAreJustFolders) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  fs::create_directories(dir / "-clips");
  fs::create_directories(dir / "cam:1");
  testing::make_clip(dir / "-clips" / "a.mp4", {"--seconds", "1"});
  testing::make_clip(dir / "cam:1" / "b.mp4", {"--seconds", "1"});
  const testing::ProgramRun run =
      testing::run_program_in(dir.path(), {kProgram, "-clips", "cam:1"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(fs::exists(dir / "-clips" / "with_overlay" / "a_overlay.mp4"));
  EXPECT_TRUE(fs::exists(dir / "cam:1" / "with_overlay" / "b_overlay.mp4"));
  EXPECT_NE(run.out.find("] Found 1 video(s) in folder: cam:1\n"), std::string::npos)
      << "the log shows paths as the user gave them";
}

// The next run needs no pacing: the real FFmpeg takes the stand-in's place for it.
TEST(Faults, RunKilledOutrightLeavesNothingOnceTheNextRunHasBeen) {
  TempDir dir;
  testing::make_clip(dir / "clip.mp4", {"--seconds", "4"});
  install_paced_copy(dir);
  const std::string out = shell(
      dir.path(), kStartedIntoTheEncode + "kill -KILL $pid; wait $pid; echo status=$?\n" +
                      "sleep 0.5; ln -sf '" + testing::test_ffmpeg().string() + "' bin/ffmpeg\n" +
                      "bin/marquill clip.mp4 >/dev/null 2>&1; echo again=$?");
  EXPECT_NE(out.find("status=137"), std::string::npos) << out;
  EXPECT_NE(out.find("again=0"), std::string::npos) << out;
  const std::string log =
      testing::read_file(dir / "state" / "CorvantaMarquill" / "overlay_log.txt");
  // The partial copy was there for the second run to clear.
  EXPECT_NE(log.find("  Removed .clip~"), std::string::npos) << log;
  EXPECT_TRUE(check_mp4_file(dir / "with_overlay" / "clip_overlay.mp4").whole());
  EXPECT_TRUE(leftovers(dir / "with_overlay").empty());
}

// The progress file a run wrote: its own name when the log gives one, else the shared one.
fs::path progress_file_of(const std::string& log) {
  const std::string mark = "; this run's is in ";
  const std::size_t at = log.find(mark);
  if (at == std::string::npos) return "/tmp/marquill_progress.txt";
  const std::size_t start = at + mark.size();
  return log.substr(start, log.find('\n', start) - start);
}

// Other programs on the machine may write the shared progress file, so the test holds it as a
// live run would (unless another live run already does): both runs then take names of their
// own, which nobody else writes. Each opens a watcher in a stand-in terminal that runs the real
// loop; once a run ends, its watcher ends and its file is gone, and the shared one is left as
// it was.
TEST(Faults, TwoRunsAtOnceEachEndAndRemoveTheirOwnProgressFile) {
  const ClaimedFile shared = ClaimedFile::claim("/tmp/marquill_progress.txt");
  const bool held = shared.state() == ClaimedFile::State::held;
  if (held) {
    ASSERT_FALSE(shared.replace("held by the test"));
  }
  TempDir dir;
  install_paced_copy(dir);
  testing::write_script(dir / "bin" / "x-terminal-emulator",
                        "shift; (TERM=xterm \"$@\"; echo watcher ended) >\"$0.$$\" 2>&1 &");
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  testing::make_clip(dir / "one" / "a.mp4", {"--seconds", "3"});
  testing::make_clip(dir / "two" / "b.mp4", {"--seconds", "2"});
  testing::make_clip(dir / "two" / "c.mp4", {"--seconds", "2"});
  const std::string out =
      shell(dir.path(),
            "export DISPLAY=:99 PATH=\"$PWD/bin:$PATH\"\n"
            "XDG_STATE_HOME=\"$PWD/one\" bin/marquill one >/dev/null &\n"
            "sleep 0.5; XDG_STATE_HOME=\"$PWD/two\" bin/marquill two >/dev/null; echo two=$?\n"
            "wait $!; echo one=$?\n"
            "i=0; until [ \"$(cat bin/x-terminal-emulator.* | grep -c 'watcher ended')\" = 2 ] ||"
            " [ $i -gt 100 ]; do sleep 0.1; i=$((i+1)); done; echo waited=$i");
  EXPECT_NE(out.find("one=0"), std::string::npos) << out;
  EXPECT_NE(out.find("two=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("waited=101"), std::string::npos) << "a watcher is still running";
  std::vector<fs::path> files;
  for (const char* run : {"one", "two"}) {
    const std::string log = testing::read_file(dir / run / "CorvantaMarquill" / "overlay_log.txt");
    files.push_back(progress_file_of(log));
    // Only when another run let the shared name go meanwhile can one of these take it, and keep it.
    if (files.back() == "/tmp/marquill_progress.txt") {
      EXPECT_FALSE(held) << log;
      continue;
    }
    EXPECT_FALSE(fs::exists(files.back())) << run << ": " << files.back();
  }
  EXPECT_NE(files[0], files[1]);
  if (held) {
    EXPECT_EQ(testing::read_file("/tmp/marquill_progress.txt"), "held by the test");
  }
}

// Another local user who can write into the output folder swaps every new file there for a link
// to a file of root's, as fast as they can: the copy is never written through a link.
TEST(Faults, OtherUserSwappingFilesInTheOutputFolderCannotRedirectTheCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  testing::make_clip(dir / "clip.mp4", {"--seconds", "2"});
  std::ofstream(dir / "victim.txt") << "root's own file";
  fs::create_directories(dir / "with_overlay");
  fs::permissions(dir / "with_overlay", fs::perms(0777));
  const std::string out =
      shell(dir.path(),
            "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '"
            "while [ ! -e with_overlay/stop ]; do for f in with_overlay/.* with_overlay/*; do "
            "[ -f \"$f\" ] && [ ! -L \"$f\" ] && rm -f \"$f\" && ln -s ../victim.txt \"$f\"; "
            "done; done' &\n"
            "swapper=$!; sleep 0.3\n'" +
                kProgram +
                "' clip.mp4 >/dev/null 2>&1; echo status=$?\n"
                ": > with_overlay/stop; wait $swapper");
  EXPECT_EQ(testing::read_file(dir / "victim.txt"), "root's own file") << out;
  EXPECT_NE(out.find("status="), std::string::npos);
}

// System calls made to fail as some file systems and machines fail them: a file system without a
// rename that never replaces nor hard links (some network and FUSE file systems), a folder that
// cannot be flushed, a wait on FFmpeg's pipes that fails. strace follows threads with -f (each
// video's work is done on one), and FFmpeg with them, which makes none of these calls itself.
TEST(Faults, SystemCallsThatFailAreHandledOrReported) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  if (testing::run_program({"/usr/bin/strace", "-o", "/dev/null", "/bin/true"}) != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const struct {
    const char* name;
    std::vector<std::string> inject;
    int copies;
    std::string logged;
    int times_logged;
  } cases[] = {
      {"no rename without replacing, no links",
       {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=linkat:error=EPERM"},
       2,
       " cannot rename without replacing, nor make hard links; copies are put in place there by "
       "a look at the name and a plain rename, under the claim",
       1},
      // strace counts each thread's calls apart, and each video has a worker thread of its own,
      // whose flushes are its copy, then the folder (its claim's note is flushed on a thread of
      // its own).
      {"folder flush fails",
       {"-e", "inject=fsync:error=EIO:when=2"},
       0,
       "_overlay.mp4 to disk: Input/output error; the copy was removed",
       2},
      {"poll fails",
       {"-e", "inject=poll:error=ENOMEM"},
       0,
       "] ERROR: FFmpeg was stopped: waiting for its output failed",
       1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "videos");
    testing::make_clip(dir / "videos" / "a.mp4", {"--seconds", "1"});
    testing::make_clip(dir / "videos" / "b.mp4", {"--seconds", "1"});
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-o", "/dev/null"};
    argv.insert(argv.end(), c.inject.begin(), c.inject.end());
    argv.insert(argv.end(), {kProgram, "--jobs", "1", "videos"});
    testing::run_program_in(dir.path(), argv);
    const std::string log = testing::read_file(dir / "overlay_log.txt");
    EXPECT_EQ(count_of(log, c.logged), c.times_logged) << c.name << "\n" << log;
    EXPECT_EQ(count_of(log, "] Created: "), c.copies) << c.name << "\n" << log;
    int whole = 0;
    for (const char* copy : {"a_overlay.mp4", "b_overlay.mp4"}) {
      whole += check_mp4_file(dir / "videos" / "with_overlay" / copy).whole() ? 1 : 0;
    }
    EXPECT_EQ(whole, c.copies) << c.name;
    EXPECT_TRUE(leftovers(dir / "videos" / "with_overlay").empty()) << c.name;
  }
}

// The user nobody, who may write the shared folder, plays the other user.
const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// Another user who can write the folder of a recording swaps its name for a link to root's
// private recording the moment the temporary copy appears, and puts it back, or not, a second
// later. The program reads only the file it opened, so the private recording is never encoded
// and, without the put-back, nothing is kept; and nobody can read the temporary copy meanwhile.
TEST(Faults, OtherUserSwappingTheSourceCannotPublishAPrivateRecording) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  for (const bool put_back : {true, false}) {
    SCOPED_TRACE(put_back ? "put back" : "left swapped");
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directories(dir / "private");
    testing::make_clip(dir / "private" / "secret.mp4", {"--seconds", "3", "--name", "SECRET"});
    fs::permissions(dir / "private" / "secret.mp4", fs::perms(0600));
    fs::create_directories(dir / "shared");
    testing::make_clip(dir / "shared" / "V.mp4", {"--seconds", "1", "--name", "PUBLIC"});
    fs::permissions(dir / "shared" / "V.mp4", fs::perms(0644));
    fs::create_directories(dir / "stolen");
    ASSERT_EQ(shell(dir.path(), "chown 65534:65534 shared shared/V.mp4 stolen; echo ok"), "ok\n");
    // FFmpeg opens its input half a second after it starts, inside the swap.
    fs::create_directories(dir / "bin");
    fs::copy_file(kProgram, dir / "bin" / "marquill");
    testing::write_script(dir / "bin" / "ffmpeg",
                          "for a; do [ \"$a\" = -vf ] && sleep 0.5 && exec '" +
                              testing::test_ffmpeg().string() + "' -re \"$@\"; done\nexec '" +
                              testing::test_ffmpeg().string() + "' \"$@\"");
    const std::string swap =
        "cd shared; i=0; until ls -A with_overlay 2>/dev/null | grep -q '^[.]V~'; do sleep 0.01; "
        "i=$((i+1)); [ $i -gt 3000 ] && exit; done\n"
        "cat with_overlay/.V~* > ../stolen/bytes 2>/dev/null\n"
        "mv V.mp4 V.keep; ln -s ../private/secret.mp4 V.mp4; sleep 1\n" +
        std::string(put_back ? "rm V.mp4; mv V.keep V.mp4\n" : "");
    const std::string out =
        shell(dir.path(), kAsNobody + "sh -c '" + swap + "' &\nswapper=$!\n" +
                              "XDG_STATE_HOME=\"$PWD/state\" bin/marquill shared/V.mp4 "
                              ">/dev/null 2>&1; echo status=$?; wait $swapper");
    EXPECT_EQ(out.find("status=0") != std::string::npos, put_back) << out;
    const fs::path copy = dir / "shared" / "with_overlay" / "V_overlay.mp4";
    const std::string log =
        testing::read_file(dir / "state" / "CorvantaMarquill" / "overlay_log.txt");
    EXPECT_EQ(testing::read_file(dir / "stolen" / "bytes"), "") << "the other user read the copy";
    if (put_back) {
      ASSERT_TRUE(check_mp4_file(copy).whole()) << log;
      EXPECT_NEAR(check_mp4_file(copy).duration_seconds.value_or(0), 1.0, 0.2)
          << "the copy is of another recording";
    } else {
      EXPECT_FALSE(fs::exists(copy)) << log;
      EXPECT_NE(log.find("] ERROR: V.mp4 changed while it was being captioned"), std::string::npos)
          << log;
    }
    EXPECT_TRUE(leftovers(dir / "shared" / "with_overlay").empty());
  }
}

// Root captions a user's private recording in the user's folder: the copy and its folder are the
// user's, who can read the copy and delete it.
TEST(Faults, CopyOfAUsersRecordingBelongsToThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  fs::create_directories(dir / "home");
  testing::make_clip(dir / "home" / "V.mp4", {"--seconds", "1"});
  fs::permissions(dir / "home" / "V.mp4", fs::perms(0600));
  ASSERT_EQ(shell(dir.path(), "chown -R 65534:65534 home; echo ok"), "ok\n");
  const testing::ProgramRun run = testing::run_program_in(dir.path(), {kProgram, "home/V.mp4"});
  ASSERT_EQ(run.status, 0) << run.out;
  const fs::path copy = dir / "home" / "with_overlay" / "V_overlay.mp4";
  struct stat info {};
  ASSERT_EQ(::stat(copy.c_str(), &info), 0) << run.out;
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string out =
      shell(dir.path(), kAsNobody +
                            "sh -c 'head -c 8 home/with_overlay/V_overlay.mp4 "
                            "| wc -c; rm home/with_overlay/V_overlay.mp4 && echo removed'");
  EXPECT_EQ(out, "8\nremoved\n");
}

}  // namespace
}  // namespace marquill
