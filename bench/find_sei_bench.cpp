// Throughput of find_sei over three kinds of stream, each next to memchr over the same bytes,
// so that one run shows how close the scan comes to the memory-bound limit, and next to the rate
// at which FFmpeg extracts the stream that the scan has to keep up with.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera_clip.h"
#include "metadata/sei_parser.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A little over 1 MiB: long enough that the cost of a call is lost in the cost of its bytes.
constexpr std::size_t kBufferBytes = 1048576 + 100000;

struct Buffer {
  std::string name;
  Bytes bytes;
};

// The run's child processes: started without a shell, with their output collected in memory.
Bytes run_child(const std::vector<std::string>& argv) {
  Bytes out;
  std::string messages;
  const marquill::ChildRun run = marquill::run_to_end(
      argv, {.out = marquill::ChildStream::pipe, .err = marquill::ChildStream::pipe},
      [&out](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); },
      [&messages](std::span<const std::uint8_t> b) { messages.append(b.begin(), b.end()); });
  if (run.start_error) {
    throw std::runtime_error("could not start " + argv[0] + ": " + run.start_error.message());
  }
  if (run.status != 0) {
    throw std::runtime_error(argv[0] + " failed with status " + std::to_string(run.status) + ": " +
                             messages);
  }
  return out;
}

class ScratchFolder {
 public:
  ScratchFolder()
      : path_(fs::temp_directory_path() /
              ("marquill_bench-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool is_camera_sei(std::span<const std::uint8_t> nal) {
  if (nal.size() < 3 || nal[0] != 0x06 || nal[1] != 0x05) {
    return false;
  }
  std::size_t pos = 2;
  while (pos < nal.size() && nal[pos] == 0xFF) {
    ++pos;
  }
  constexpr std::array<std::uint8_t, 4> kUuidStart{0xAA, 0xFF, 0xAA, 0xFF};
  const auto payload = nal.subspan(std::min(pos + 1, nal.size()));
  return payload.size() >= kUuidStart.size() &&
         std::equal(kUuidStart.begin(), kUuidStart.end(), payload.begin());
}

std::vector<std::string> extraction_command(const std::string& clip) {
  return {MARQUILL_BENCH_FFMPEG,
          "-hide_banner",
          "-loglevel",
          "error",
          "-i",
          clip,
          "-c:v",
          "copy",
          "-bsf:v",
          "h264_mp4toannexb",
          "-f",
          "h264",
          "-"};
}

// Bytes per second of the whole extraction, FFmpeg's start-up included, in the fastest of a few
// runs: the one least disturbed by the rest of the machine.
double extraction_rate(const std::string& clip) {
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t bytes = run_child(extraction_command(clip)).size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::max(best, static_cast<double>(bytes) / took.count());
  }
  return best;
}

struct RealStream {
  Bytes window;
  double extraction_rate;
};

// Large noisy pictures make each frame bigger than the buffer, so the window can end with a
// camera message and hold nothing before it but real slice data and the encoder's own
// user-data SEI: find_sei has to cross all of it. Sixteen such frames make a stream long enough
// for the extraction's rate to show.
RealStream real_h264() {
  const ScratchFolder scratch;
  const std::string clip = marquill::path_to_utf8(scratch.path() / "clip.mp4");
  run_child({MARQUILL_CLIP_TOOL, "--out", clip, "--ffmpeg", MARQUILL_BENCH_FFMPEG, "--size",
             "1920x1080", "--rate", "8", "--seconds", "2", "--noise", "60"});
  const Bytes stream = run_child(extraction_command(clip));
  std::optional<std::size_t> previous_message;
  for (const auto& unit : marquill::clip::split_nal_units(stream)) {
    if (!is_camera_sei(std::span(stream).subspan(unit.header, unit.end - unit.header))) {
      continue;
    }
    if (unit.end >= kBufferBytes &&
        (!previous_message || *previous_message < unit.end - kBufferBytes)) {
      return {Bytes(stream.begin() + static_cast<std::ptrdiff_t>(unit.end - kBufferBytes),
                    stream.begin() + static_cast<std::ptrdiff_t>(unit.end)),
              extraction_rate(clip)};
    }
    previous_message = unit.header;
  }
  throw std::runtime_error("the extracted stream has no camera message " +
                           std::to_string(kBufferBytes) + " bytes past the one before it");
}

// A marker of either codec every 64 bytes, behind start codes of both lengths, each opening a
// user-data message that is not the camera's: the worst case for a scan that stops at every
// candidate and reads its payload.
Bytes marker_buffer() {
  constexpr std::size_t kBlock = 64;
  const std::array<Bytes, 4> markers{
      Bytes{0x00, 0x00, 0x00, 0x01, 0x06, 0x05}, Bytes{0x00, 0x00, 0x00, 0x01, 0x4E, 0x01, 0x05},
      Bytes{0x00, 0x00, 0x01, 0x06, 0x05}, Bytes{0x00, 0x00, 0x01, 0x4E, 0x01, 0x05}};
  Bytes out;
  out.reserve(kBufferBytes + kBlock);
  for (std::size_t block = 0; out.size() < kBufferBytes; ++block) {
    const Bytes& marker = markers[block % markers.size()];
    out.insert(out.end(), marker.begin(), marker.end());
    const std::size_t payload = kBlock - marker.size() - 2;
    out.push_back(static_cast<std::uint8_t>(payload));
    for (std::size_t i = 0; i < payload; ++i) {
      out.push_back(static_cast<std::uint8_t>(0x30 + i));
    }
    out.push_back(0x80);
  }
  out.resize(kBufferBytes);
  return out;
}

Bytes random_buffer() {
  std::mt19937 generator(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes out(kBufferBytes);
  std::generate(out.begin(), out.end(), [&] { return static_cast<std::uint8_t>(byte(generator)); });
  return out;
}

struct MemchrInput {
  Bytes bytes;
  std::uint8_t absent = 0;
};

// memchr's speed does not depend on the bytes it passes over, so where every value occurs, the
// rarest one is replaced in a copy to give it a value it never finds.
MemchrInput memchr_input(const Bytes& bytes) {
  std::array<std::size_t, 256> counts{};
  for (std::uint8_t b : bytes) {
    ++counts[b];
  }
  const auto rarest =
      static_cast<std::uint8_t>(std::min_element(counts.begin(), counts.end()) - counts.begin());
  MemchrInput input{bytes, rarest};
  std::replace(input.bytes.begin(), input.bytes.end(), rarest,
               static_cast<std::uint8_t>(rarest ^ 1));
  return input;
}

void check_scan_covers_buffer(const Buffer& buffer, bool expect_found) {
  if (marquill::find_sei(buffer.bytes).has_value() != expect_found) {
    std::cerr << "note: find_sei " << (expect_found ? "found nothing" : "found a message") << " in "
              << buffer.name << "\n";
  }
}

void register_pair(const Buffer& buffer) {
  benchmark::RegisterBenchmark(
      ("find_sei/" + buffer.name).c_str(), [bytes = buffer.bytes](benchmark::State& state) {
        for (auto _ : state) {
          benchmark::DoNotOptimize(marquill::find_sei(bytes));
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
      });
  benchmark::RegisterBenchmark(("memchr/" + buffer.name).c_str(), [input =
                                                                       memchr_input(buffer.bytes)](
                                                                      benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(std::memchr(input.bytes.data(), input.absent, input.bytes.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bytes.size()));
  });
}

// The console table, followed by the ratios the scan is judged by.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Without colour: the figures are usually read from a saved log.
  explicit RatioReporter(std::optional<double> extraction_rate)
      : ConsoleReporter(OO_Tabular), extraction_rate_(extraction_rate) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
        rates_[run.benchmark_name()] = run.counters.at("bytes_per_second").value;
      }
    }
  }

  void Finalize() override {
    auto& out = GetOutputStream();
    for (const auto& [name, rate] : rates_) {
      out << name << ": " << std::fixed << std::setprecision(0) << rate / 1e6 << " MB/s\n";
    }
    out << std::setprecision(3);
    for (const std::string buffer : {"real_h264", "markers", "random"}) {
      if (const auto ratio = rate_ratio("find_sei/" + buffer, "memchr/" + buffer)) {
        out << "find_sei/memchr throughput on " << buffer << ": " << *ratio << "\n";
      }
    }
    if (const auto ratio = rate_ratio("find_sei/real_h264", "find_sei/markers")) {
      out << "find_sei time per byte, markers over real_h264: " << *ratio << "\n";
    }
    if (extraction_rate_ && rates_.contains("find_sei/real_h264")) {
      out << "ffmpeg extraction of real_h264's clip: " << std::setprecision(0)
          << *extraction_rate_ / 1e6 << " MB/s\n"
          << std::setprecision(3) << "find_sei on real_h264 over the extraction (10 or more): "
          << rates_.at("find_sei/real_h264") / *extraction_rate_ << "\n";
    }
  }

 private:
  std::optional<double> rate_ratio(const std::string& a, const std::string& b) const {
    if (!rates_.contains(a) || !rates_.contains(b)) {
      return std::nullopt;
    }
    return rates_.at(a) / rates_.at(b);
  }

  std::optional<double> extraction_rate_;
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  std::vector<Buffer> buffers;
  std::optional<double> extraction;
  try {
    RealStream real = real_h264();
    extraction = real.extraction_rate;
    buffers.push_back({"real_h264", std::move(real.window)});
    check_scan_covers_buffer(buffers.back(), true);
  } catch (const std::exception& e) {
    std::cerr << "skipping real_h264: " << e.what() << "\n";
  }
  buffers.push_back({"markers", marker_buffer()});
  check_scan_covers_buffer(buffers.back(), false);
  buffers.push_back({"random", random_buffer()});
  check_scan_covers_buffer(buffers.back(), false);

  for (const Buffer& buffer : buffers) {
    register_pair(buffer);
  }
  RatioReporter reporter(extraction);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
