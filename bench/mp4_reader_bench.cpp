// Time and memory the MP4 reader takes over each hostile file, each read in a child process of
// its own so that its peak memory is its own; then the cost of reading an hour of 60 fps footage
// that holds no record, which the reader walks to its end.
//
//   build/bench/mp4_reader_bench

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostile_mp4.h"
#include "metadata/mp4_reader.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// 33 million empty boxes: a movie box of 255 MiB, just within what the reader reads whole.
constexpr std::size_t kEmptyBoxes = (std::size_t{255} << 20) / 8;

struct ChildCost {
  double seconds = 0;
  double peak_mib = 0;
  int status = -1;
};

// Reads the file in a child; its exit status tells the outcome (0 read, 1 not a video,
// 2 unreadable).
ChildCost read_in_child(const fs::path& file) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const marquill::Mp4Reading reading = marquill::read_mp4_file(file);
    _exit(static_cast<int>(reading.outcome));
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0,
          WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

const char* outcome_name(int status) {
  switch (status) {
    case 0:
      return "read";
    case 1:
      return "not a video";
    case 2:
      return "unreadable";
    default:
      return "crashed";
  }
}

void write_file(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

int run_tool(const std::vector<std::string>& args) {
  std::string command;
  for (const std::string& arg : args) command += "'" + arg + "' ";
  return std::system(command.c_str());
}

}  // namespace

int main() {
  const fs::path folder =
      fs::temp_directory_path() / ("mp4_reader_bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  {
    const std::vector<marquill::clip::HostileFile> files =
        marquill::clip::hostile_mp4_files(kEmptyBoxes);
    for (const auto& file : files) write_file(folder / (file.name + ".mp4"), file.bytes);
  }
  const ChildCost idle = read_in_child(folder / "missing.mp4");
  std::printf("%-24s %12s %10s %12s  %s\n", "hostile file", "bytes", "seconds", "peak MiB",
              "outcome");
  for (const auto& entry : fs::directory_iterator(folder)) {
    read_in_child(entry.path());  // warms the page cache
    const ChildCost cost = read_in_child(entry.path());
    std::printf("%-24s %12ju %10.3f %12.1f  %s\n", entry.path().stem().c_str(),
                static_cast<std::uintmax_t>(fs::file_size(entry.path())), cost.seconds,
                cost.peak_mib - idle.peak_mib, outcome_name(cost.status));
  }
  std::printf("(peak memory above that of a child that reads nothing: %.1f MiB)\n", idle.peak_mib);

  // A minute of 60 fps without a record, read to its end; an hour costs sixty times as much.
  for (const std::string movflags : {"", "frag_keyframe+empty_moov"}) {
    const fs::path clip = folder / "minute.mp4";
    std::vector<std::string> args = {
        MARQUILL_CLIP_TOOL, "--out", clip.string(), "--size", "64x64",  "--rate", "60",
        "--seconds",        "60",    "--frames",    "none",   "--audio"};
    if (!movflags.empty()) args.insert(args.end(), {"--movflags", movflags});
    if (run_tool(args) != 0) return 1;
    read_in_child(clip);
    const ChildCost minute = read_in_child(clip);
    std::printf("an hour of 60 fps footage without a record%s: %.2f s (warm), %.1f MiB\n",
                movflags.empty() ? "" : ", fragmented", minute.seconds * 60,
                minute.peak_mib - idle.peak_mib);
  }
  fs::remove_all(folder);
  return 0;
}
