#include "metadata/stream_extraction.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/utf8_text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace marquill {

namespace {

constexpr std::size_t kBlockSize = 1048576;
constexpr std::size_t kCarryOver = 100000;
constexpr int kDetailBlocks = 2;
constexpr std::uint64_t kProbeThreshold = 1000;

std::vector<std::string> stream_copy_args(const ExtractionSetup& setup,
                                          const std::filesystem::path& video, StreamKind kind) {
  return {
      path_to_utf8(setup.ffmpeg),         "-i", path_to_utf8(video),     "-c:v", "copy", "-bsf:v",
      std::string(kind.bitstream_filter), "-f", std::string(kind.format)};
}

// Copies the first frame out with the kind's filter; the bytes that come out are only counted.
ChildRun run_probe(const ExtractionSetup& setup, const std::filesystem::path& video,
                   StreamKind kind, std::uint64_t& out_bytes) {
  std::vector<std::string> args = stream_copy_args(setup, video, kind);
  args.insert(args.end(), {"-frames:v", "1", "-"});
  PipeSink count = [&](std::span<const std::uint8_t> bytes) { out_bytes += bytes.size(); };
  PipeSink ignore = [](std::span<const std::uint8_t>) {};
  ChildRun run = run_to_end(args, {ChildStream::pipe, ChildStream::pipe}, count, ignore,
                            setup.probe_time_limit);
  if (run.timed_out) out_bytes = 0;
  return run;
}

}  // namespace

StreamKind probe_stream_kind(const ExtractionSetup& setup, const std::filesystem::path& video) {
  struct Probe {
    StreamKind kind;
    std::string_view name;
  };
  for (const Probe& probe : {Probe{kH264Stream, "H.264"}, Probe{kHevcStream, "HEVC"}}) {
    const std::string name(probe.name);
    std::uint64_t out_bytes = 0;
    ChildRun run = run_probe(setup, video, probe.kind, out_bytes);
    if (!run.started) {
      log(setup.log, "  " + name + " test failed (" + run.error + "), defaulting to H.264");
      return kH264Stream;
    }
    if (run.timed_out) log(setup.log, "  " + name + " codec test timed out");
    if (out_bytes > kProbeThreshold) {
      log(setup.log,
          "  Detected " + name + " codec, using " + std::string(probe.kind.bitstream_filter));
      return probe.kind;
    }
    if (probe.kind == kH264Stream) log(setup.log, "  H.264 extraction failed, trying HEVC...");
  }
  log(setup.log, "  Both codecs failed, defaulting to H.264");
  return kH264Stream;
}

std::string describe(const SeiInfo& info) {
  return "camera_name='" + info.camera_name + "', date='" + info.date + "', time='" + info.time +
         "', gmt_offset=" + std::to_string(info.gmt_offset);
}

std::optional<SeiInfo> extract_sei_info(const ExtractionSetup& setup,
                                        const std::filesystem::path& video) {
  StreamKind kind = probe_stream_kind(setup, video);
  std::vector<std::string> args = stream_copy_args(setup, video, kind);
  args.push_back("-");
  ChildStart started = ChildProcess::start(args, {ChildStream::pipe, ChildStream::discard});
  if (!started.child) {
    log(setup.log,
        "ERROR: Could not start FFmpeg (" + shown_path(setup.ffmpeg) + "): " + started.error);
    return std::nullopt;
  }
  ChildProcess& child = *started.child;

  // The window is the carry-over from the blocks before, then the block just read; it never
  // grows past one block and the carry-over, however long the video.
  std::vector<std::uint8_t> window(kCarryOver + kBlockSize);
  std::size_t carried = 0;
  int blocks = 0;
  std::optional<SeiInfo> found;
  for (;;) {
    std::size_t got = child.read_out(std::span(window).subspan(carried, kBlockSize));
    if (got == 0) break;
    ++blocks;
    std::span<const std::uint8_t> current(window.data(), carried + got);
    auto record = find_sei(current, blocks <= kDetailBlocks ? &setup.log : nullptr);
    if (record && !found) {
      found = record;
      log(setup.log, "  First SEI metadata found: " + describe(*record));
    }
    carried = std::min(current.size(), kCarryOver);
    std::copy(current.end() - static_cast<std::ptrdiff_t>(carried), current.end(), window.begin());
  }
  child.wait();
  log(setup.log, "Processed " + std::to_string(blocks) + " chunk(s) of video data");
  return found;
}

}  // namespace marquill
