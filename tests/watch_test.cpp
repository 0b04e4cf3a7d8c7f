// The program watching a folder, run for real with the real FFmpeg and the system's own change
// reports, while writers of the test's own put recordings there the way cameras, uploads and
// copiers do. No copy may appear before its recording is whole, and each whole recording gets
// exactly one whole copy, also across restarts and beside a second watcher.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "grouped_program.h"
#include "mp4/file_check.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Short, so that the suite stays fast; a recording left unfinished is called abandoned after
// 30 settle times.
const std::string kSettle = "0.5";

// The program watching the folder, its console in a file, in a process group of its own.
class Watcher {
 public:
  Watcher(const fs::path& dir, const fs::path& folder, const std::string& console_name,
          int jobs = 2, const std::string& program = MARQUILL_EXECUTABLE,
          const std::string& setting = "MARQUILL_TEST=1")
      : console_(dir / console_name),
        program_({program, "--watch", "--settle", kSettle, "--jobs", std::to_string(jobs),
                  folder.string()},
                 {"PATH=/usr/bin:/bin", "XDG_STATE_HOME=" + (dir / "state").string(), setting}, dir,
                 console_) {}

  std::string console() const { return testing::read_file(console_); }

  // Whether the console shows the text within the time.
  bool shows(const std::string& text, std::chrono::seconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (console().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Stops it as `kill` does; its exit status, when it ended within a few seconds.
  std::optional<int> stop() {
    program_.signal(SIGTERM, false);
    return program_.wait_for_end(10s);
  }

 private:
  fs::path console_;
  testing::GroupedProgram program_;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

fs::path copy_of(const fs::path& source) {
  return source.parent_path() / "with_overlay" / (source.stem().string() + "_overlay.mp4");
}

// FFmpeg, the oracle, decodes the copy to its end without an error.
bool ffmpeg_reads_whole(const fs::path& copy) {
  return testing::run_program({testing::test_ffmpeg().string(), "-v", "error", "-xerror", "-i",
                               copy.string(), "-f", "null", "-"}) == 0;
}

// What lies in with_overlay/ that is neither a whole copy nor the record table.
std::vector<std::string> left_behind(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder / "with_overlay", missing)) {
    const std::string name = entry.path().filename().string();
    if (name == "captions.csv") continue;
    if (!name.ends_with("_overlay.mp4") || !check_mp4_file(entry.path()).whole()) {
      names.push_back(name);
    }
  }
  return names;
}

// Writes the bytes into the file in pieces, a pause between them, as an upload does; a file
// already there keeps its length until the pieces reach past it, as a preallocated one does.
void write_in_pieces(const fs::path& file, const std::string& bytes,
                     const std::vector<std::size_t>& ends, std::chrono::milliseconds pause) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::size_t at = 0;
  for (const std::size_t end : ends) {
    ASSERT_EQ(::pwrite(fd, bytes.data() + at, end - at, static_cast<off_t>(at)),
              static_cast<ssize_t>(end - at));
    at = end;
    if (at < bytes.size()) std::this_thread::sleep_for(pause);
  }
  ::close(fd);
}

std::vector<std::size_t> even_ends(std::size_t size, std::size_t pieces) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i <= pieces; ++i) ends.push_back(size * i / pieces);
  return ends;
}

// Where each top-level box of an MP4 ends: a fragmented recording grows by whole fragments.
std::vector<std::size_t> box_ends(const std::string& bytes) {
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
    if (size < 8) break;
    at += size;
    ends.push_back(at);
  }
  return ends;
}

// A folder of the test's own with an empty videos folder in it, which the watchers watch.
class Watch : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path videos = dir / "videos";

  void SetUp() override { fs::create_directories(videos); }
};

// Each way a recording arrives: its name under the watched folder, how it is written there, and
// whether it ends whole.
struct Arrival {
  std::string name;
  std::function<void(const fs::path& dir, const fs::path& target)> write;
  bool ends_whole = true;
};

TEST_F(Watch, EachRecordingIsCaptionedOnceItIsWholeAndNeverBefore) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  fs::create_directories(dir / "elsewhere");
  testing::make_clip(dir / "plain.mp4", {"--seconds", "3"});
  testing::make_clip(dir / "faststart.mp4", {"--seconds", "3", "--movflags", "faststart"});
  testing::make_clip(dir / "fragmented.mp4", {"--seconds", "4", "--keyint", "25", "--movflags",
                                              "frag_keyframe+empty_moov"});
  const std::string plain = testing::read_file(dir / "plain.mp4");
  const std::string faststart = testing::read_file(dir / "faststart.mp4");
  const std::string fragmented = testing::read_file(dir / "fragmented.mp4");
  ASSERT_GT(box_ends(fragmented).size(), 4u);

  const std::vector<Arrival> arrivals = {
      // An upload in slow chunks over 10 s, its pauses longer than the settle time.
      {"ftp.mp4",
       [&](const fs::path&, const fs::path& target) {
         write_in_pieces(target, plain, even_ends(plain.size(), 8), 1250ms);
       }},
      // A copier that gives the file its full size first, then fills it.
      {"prealloc.mp4",
       [&](const fs::path&, const fs::path& target) {
         const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(faststart.size())), 0);
         ::close(fd);
         write_in_pieces(target, faststart, even_ends(faststart.size(), 4), 1500ms);
       }},
      {"renamed.mp4",
       [&](const fs::path& from, const fs::path& target) {
         write_in_pieces(from / "renamed.mp4.part", plain, {plain.size()}, 0ms);
         fs::rename(from / "renamed.mp4.part", target);
       }},
      // A recording still being made: fragment after fragment, faster than the settle time.
      {"growing.mp4",
       [&](const fs::path&, const fs::path& target) {
         write_in_pieces(target, fragmented, box_ends(fragmented), 100ms);
       }},
      {"new folder/inside.mp4",
       [&](const fs::path&, const fs::path& target) {
         fs::create_directories(target.parent_path());
         write_in_pieces(target, plain, even_ends(plain.size(), 3), 200ms);
       }},
      // A folder made elsewhere, the recording already in it, moved in whole.
      {"moved folder/deep/in.mp4",
       [&](const fs::path& from, const fs::path& target) {
         const fs::path made = from / "moved folder";
         fs::create_directories(made / "deep");
         write_in_pieces(made / "deep" / "in.mp4", plain, {plain.size()}, 0ms);
         fs::rename(made, target.parent_path().parent_path());
       }},
      {"half.mp4",
       [&](const fs::path&, const fs::path& target) {
         write_in_pieces(target, plain.substr(0, plain.size() / 2), {plain.size() / 2}, 0ms);
       },
       false},
      {"notes.mp4",
       [&](const fs::path&, const fs::path& target) {
         write_in_pieces(target, "not a video, only its name\n", {27}, 0ms);
       },
       false},
      // What whoever can write the folder may plant: a link to a recording elsewhere, and a
      // FIFO, which would block whoever opens it to read.
      {"link.mp4",
       [&](const fs::path& from, const fs::path& target) {
         write_in_pieces(from / "private.mp4", plain, {plain.size()}, 0ms);
         fs::create_symlink(from / "private.mp4", target);
       },
       false},
      {"fifo.mp4",
       [&](const fs::path&, const fs::path& target) {
         ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
       },
       false},
  };

  Watcher watcher(dir.path(), videos, "console.txt");
  ASSERT_TRUE(watcher.shows("Watching 1 folder(s)", 10s)) << watcher.console();

  std::map<std::string, std::atomic<bool>> finished;
  for (const Arrival& arrival : arrivals) finished[arrival.name] = false;
  std::vector<std::string> early;
  std::atomic<bool> writing{true};
  std::thread monitor([&] {
    while (writing) {
      for (const Arrival& arrival : arrivals) {
        if (!finished.at(arrival.name) && fs::exists(copy_of(videos / arrival.name))) {
          early.push_back(arrival.name);
        }
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  std::vector<std::thread> writers;
  for (const Arrival& arrival : arrivals) {
    writers.emplace_back([&, &arrival = arrival] {
      arrival.write(dir / "elsewhere", videos / arrival.name);
      finished.at(arrival.name) = true;
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  monitor.join();
  EXPECT_EQ(early, std::vector<std::string>{}) << "copies made before their recordings were whole\n"
                                               << watcher.console();

  for (const Arrival& arrival : arrivals) {
    if (!arrival.ends_whole) continue;
    const fs::path copy = copy_of(videos / arrival.name);
    const std::string created = "Created: " + copy.filename().string();
    EXPECT_TRUE(watcher.shows(created, 30s)) << arrival.name << "\n" << watcher.console();
  }
  EXPECT_TRUE(watcher.shows("half.mp4 has stood still for", 30s)) << watcher.console();
  std::this_thread::sleep_for(1500ms);  // time enough for a second copy, were one to be made
  EXPECT_EQ(watcher.stop(), 128 + SIGTERM);

  const std::string console = watcher.console();
  for (const Arrival& arrival : arrivals) {
    SCOPED_TRACE(arrival.name);
    const fs::path copy = copy_of(videos / arrival.name);
    if (arrival.ends_whole) {
      EXPECT_EQ(count_of(console, "Created: " + copy.filename().string()), 1u) << console;
      EXPECT_TRUE(ffmpeg_reads_whole(copy));
    } else {
      EXPECT_FALSE(fs::exists(copy));
    }
    EXPECT_EQ(left_behind(copy.parent_path().parent_path()), std::vector<std::string>{});
  }
  EXPECT_EQ(count_of(console, "half.mp4 has stood still for"), 1u) << console;
  for (const std::string never : {"notes.mp4", "link.mp4", "fifo.mp4"}) {
    EXPECT_EQ(count_of(console, "Processing: " + never), 0u) << console;
  }
}

// Whether a temporary copy of the source shows up in its output folder within the time: its
// encode is under way.
bool encode_starts(const fs::path& source, std::chrono::seconds limit) {
  std::string prefix(1, '.');  // appended, which g++ 12 does not misread as overlapping copies
  prefix += source.stem().string();
  prefix += '~';
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::error_code missing;
    for (const auto& entry :
         fs::directory_iterator(source.parent_path() / "with_overlay", missing)) {
      if (entry.path().filename().string().starts_with(prefix)) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_F(Watch, StoppedMidEncodeAndStartedAgainCaptionsOnceAndLeavesNothingBehind) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  testing::make_clip(videos / "long.mp4",
                     {"--seconds", "10", "--size", "640x360", "--noise", "60"});
  const std::string created = "Created: long_overlay.mp4";
  std::string consoles;
  {
    Watcher first(dir.path(), videos, "first.txt", 1);
    ASSERT_TRUE(encode_starts(videos / "long.mp4", 30s)) << first.console();
    EXPECT_EQ(first.stop(), 128 + SIGTERM);
    EXPECT_EQ(count_of(first.console(), created), 0u) << "the encode ended before the stop";
    EXPECT_EQ(left_behind(videos), std::vector<std::string>{});
    consoles += first.console();
  }
  {
    Watcher second(dir.path(), videos, "second.txt", 1);
    EXPECT_TRUE(second.shows(created, 60s)) << second.console();
    EXPECT_EQ(second.stop(), 128 + SIGTERM);
    consoles += second.console();
  }
  {
    Watcher third(dir.path(), videos, "third.txt", 1);
    EXPECT_TRUE(third.shows("Skipping long.mp4 - overlay already exists", 10s)) << third.console();
    EXPECT_EQ(third.stop(), 128 + SIGTERM);
    consoles += third.console();
  }
  EXPECT_EQ(count_of(consoles, created), 1u) << consoles;
  EXPECT_EQ(left_behind(videos), std::vector<std::string>{});
  EXPECT_TRUE(ffmpeg_reads_whole(copy_of(videos / "long.mp4")));
}

TEST_F(Watch, TwoWatchersOnOneFolderCaptionEachRecordingOnce) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  testing::make_clip(dir / "clip.mp4", {"--seconds", "2"});
  Watcher one(dir.path(), videos, "one.txt");
  Watcher two(dir.path(), videos, "two.txt");
  ASSERT_TRUE(one.shows("Watching 1 folder(s)", 10s)) << one.console();
  ASSERT_TRUE(two.shows("Watching 1 folder(s)", 10s)) << two.console();
  const std::vector<std::string> names = {"a.mp4", "b.mp4", "c.mp4", "d.mp4"};
  for (const std::string& name : names) {
    fs::copy_file(dir / "clip.mp4", dir / (name + ".part"));
    fs::rename(dir / (name + ".part"), videos / name);
  }
  const auto deadline = Clock::now() + 30s;
  const auto all_made = [&] {
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string& name) { return fs::exists(copy_of(videos / name)); });
  };
  while (!all_made() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(1500ms);  // time enough for a second copy, were one to be made
  EXPECT_EQ(one.stop(), 128 + SIGTERM);
  EXPECT_EQ(two.stop(), 128 + SIGTERM);
  const std::string consoles = one.console() + two.console();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path copy = copy_of(videos / name);
    EXPECT_EQ(count_of(consoles, "Created: " + copy.filename().string()), 1u) << consoles;
    EXPECT_TRUE(ffmpeg_reads_whole(copy));
  }
  EXPECT_EQ(left_behind(videos), std::vector<std::string>{});
}

// Waits until the count reaches the number, for up to the time; the count then.
std::size_t count_reaches(const std::function<std::size_t()>& count, std::size_t number,
                          std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (count() < number && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  return count();
}

TEST_F(Watch, ASourceChangedAfterItsCopyWasMadeIsCaptionedAgain) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  testing::make_clip(dir / "first.mp4", {"--seconds", "1", "--name", "Gate 1"});
  testing::make_clip(dir / "second.mp4", {"--seconds", "2", "--name", "Gate 2"});
  Watcher watcher(dir.path(), videos, "console.txt");
  ASSERT_TRUE(watcher.shows("Watching 1 folder(s)", 10s)) << watcher.console();
  fs::rename(dir / "first.mp4", videos / "clip.mp4");
  const auto copies = [&] { return count_of(watcher.console(), "Created: clip_overlay.mp4"); };
  ASSERT_EQ(count_reaches(copies, 1, 20s), 1u) << watcher.console();
  fs::rename(dir / "second.mp4", videos / "clip.mp4");
  EXPECT_EQ(count_reaches(copies, 2, 20s), 2u) << watcher.console();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(watcher.stop(), 128 + SIGTERM);
  EXPECT_EQ(copies(), 2u) << watcher.console();
  EXPECT_NE(watcher.console().find("Camera: Gate 2,"), std::string::npos) << watcher.console();
  EXPECT_TRUE(ffmpeg_reads_whole(copy_of(videos / "clip.mp4")));
}

// With --output, what arrives below the watched folder is captioned into the mirrored place under
// the folder of copies, even one that lies inside the watched folder, whose copies are never
// taken as sources; nothing is written beside the recordings.
TEST_F(Watch, CopiesGoUnderTheOutputFolderThatIsNeverTakenForSources) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  testing::make_clip(dir / "clip.mp4", {"--seconds", "1"});
  const fs::path copies = videos / "captioned";
  const fs::path console = dir / "console.txt";
  testing::GroupedProgram watcher(
      {MARQUILL_EXECUTABLE, "--watch", "--settle", kSettle, "--output", copies.string(),
       videos.string()},
      {"PATH=/usr/bin:/bin", "XDG_STATE_HOME=" + (dir / "state").string()}, dir.path(), console);
  const auto made = [&] {
    return count_of(testing::read_file(console), "Created: clip_overlay.mp4");
  };
  fs::create_directories(videos / "dock");
  std::this_thread::sleep_for(1s);  // the new folder's own watch, as a camera's first upload
  fs::rename(dir / "clip.mp4", videos / "dock" / "clip.mp4");
  ASSERT_EQ(count_reaches(made, 1, 30s), 1u) << testing::read_file(console);
  std::this_thread::sleep_for(1500ms);  // time for the copy to be taken for a source, were it
  EXPECT_EQ(watcher.wait_for_end(0ms), std::nullopt);
  watcher.signal(SIGTERM, false);
  EXPECT_EQ(watcher.wait_for_end(10s), 128 + SIGTERM);
  const std::string out = testing::read_file(console);
  EXPECT_TRUE(ffmpeg_reads_whole(copies / "videos" / "dock" / "clip_overlay.mp4")) << out;
  EXPECT_FALSE(fs::exists(videos / "dock" / "with_overlay")) << out;
  EXPECT_EQ(out.find("[2] Processing: "), std::string::npos) << "the copy taken for a source";
}

// FFmpeg fails every encode and counts them. A recording whose encode failed is not tried again
// while it stays as it is, only once it changes.
TEST_F(Watch, AFailedRecordingIsTriedAgainOnlyOnceItChanges) {
  fs::create_directories(dir / "bin");
  fs::copy_file(MARQUILL_EXECUTABLE, dir / "bin" / "marquill");
  const fs::path attempts_file = dir / "attempts";
  testing::write_script(dir / "bin" / "ffmpeg",
                        "for a; do [ \"$a\" = -vf ] && { echo x >> \"$ATTEMPTS\"; "
                        "echo 'no encoder today' >&2; exit 1; }; done\n"
                        "exec '" +
                            testing::test_ffmpeg().string() + "' \"$@\"\n");
  testing::make_clip(videos / "clip.mp4", {"--seconds", "1"});
  const auto attempts = [&] { return count_of(testing::read_file(attempts_file), "x"); };
  Watcher watcher(dir.path(), videos, "console.txt", 1, (dir / "bin" / "marquill").string(),
                  "ATTEMPTS=" + attempts_file.string());
  ASSERT_EQ(count_reaches(attempts, 1, 20s), 1u) << watcher.console();
  std::this_thread::sleep_for(3s);  // six settle times
  EXPECT_EQ(attempts(), 1u) << watcher.console();
  fs::last_write_time(videos / "clip.mp4", fs::file_time_type::clock::now());
  EXPECT_EQ(count_reaches(attempts, 2, 20s), 2u) << watcher.console();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(attempts(), 2u) << watcher.console();
  EXPECT_EQ(watcher.stop(), 128 + SIGTERM);
  EXPECT_EQ(count_of(watcher.console(), "no encoder today"), 2u) << watcher.console();
}

// clip.MP4 arriving beside clip.mp4 would be captioned into clip.mp4's copy: it is refused, and
// the copy stays clip.mp4's.
TEST_F(Watch, ASecondSourceForTheSameCopyIsRefusedAndTheFirstCopyKept) {
  MARQUILL_SKIP_WITHOUT_TREE_FFMPEG();
  testing::make_clip(videos / "clip.mp4", {"--seconds", "1", "--name", "Gate 1"});
  testing::make_clip(dir / "other.mp4", {"--seconds", "1", "--name", "Gate 2"});
  Watcher watcher(dir.path(), videos, "console.txt");
  ASSERT_TRUE(watcher.shows("Created: clip_overlay.mp4", 20s)) << watcher.console();
  const std::string copy_before = testing::read_file(copy_of(videos / "clip.mp4"));
  fs::rename(dir / "other.mp4", videos / "clip.MP4");
  EXPECT_TRUE(watcher.shows("ERROR: clip.MP4 would be captioned into the same", 20s))
      << watcher.console();
  EXPECT_EQ(watcher.stop(), 128 + SIGTERM);
  EXPECT_EQ(count_of(watcher.console(), "Created: clip_overlay.mp4"), 1u) << watcher.console();
  EXPECT_EQ(testing::read_file(copy_of(videos / "clip.mp4")), copy_before);
}

}  // namespace
}  // namespace marquill
