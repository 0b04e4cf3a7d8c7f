#include "metadata/ffmpeg_extraction.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/ffmpeg_text.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "metadata/ffmpeg_listing.h"
#include "metadata/sei_log.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace marquill {

namespace {

constexpr std::size_t kBlockSize = 1048576;
constexpr std::size_t kCarryOver = 100000;
constexpr std::size_t kDetailBlocks = 2;
constexpr std::size_t kProbeThreshold = 1000;
// FFmpeg lists the source before it copies anything; what follows is progress and warnings,
// which a long video could make grow without end, so only the beginning is kept.
constexpr std::size_t kKeptReport = 262144;

// The bitstream filter and output format that get a codec's stream out of the MP4 container in
// start-code form.
struct StreamKind {
  std::string_view name;
  std::string_view bitstream_filter;
  std::string_view format;
};

constexpr StreamKind kH264{"H.264", "h264_mp4toannexb", "h264"};
constexpr StreamKind kHevc{"HEVC", "hevc_mp4toannexb", "hevc"};

// The stream cut into blocks of exactly kBlockSize bytes (the last one may be shorter), each
// scanned together with the carry-over from the blocks before it. The window never grows past
// one block and the carry-over, however long the video.
struct BlockScan {
  const LogTarget& log;
  std::vector<std::uint8_t> window = std::vector<std::uint8_t>(kCarryOver + kBlockSize);
  std::size_t carried = 0;  // bytes kept from the blocks before, at the window's start
  std::size_t filled = 0;   // bytes of the block being gathered, after them
  std::size_t blocks = 0;
  std::optional<SeiInfo> found = std::nullopt;
  PayloadReading reading = PayloadReading::as_stored;
};

void scan_block(BlockScan& scan) {
  ++scan.blocks;
  const std::span<const std::uint8_t> current(scan.window.data(), scan.carried + scan.filled);
  const bool detail = scan.blocks <= kDetailBlocks;
  SeiScan window = scan_sei(current, detail ? SeiDetail::kept : SeiDetail::none);
  if (detail) log_sei_detail(scan.log, window);
  if (window.record && !scan.found) {
    scan.found = std::move(window.record);
    scan.reading = window.reading;
    log(scan.log, "  First SEI metadata found: " + describe(*scan.found));
  }
  scan.carried = std::min(current.size(), kCarryOver);
  std::copy(current.end() - static_cast<std::ptrdiff_t>(scan.carried), current.end(),
            scan.window.begin());
  scan.filled = 0;
}

void add_bytes(BlockScan& scan, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t taken = std::min(bytes.size(), kBlockSize - scan.filled);
    std::copy_n(bytes.begin(), taken,
                scan.window.begin() + static_cast<std::ptrdiff_t>(scan.carried + scan.filled));
    scan.filled += taken;
    bytes = bytes.subspan(taken);
    if (scan.filled == kBlockSize) scan_block(scan);
  }
}

// One FFmpeg run that copies the video stream out with one kind's bitstream filter, read until
// it has written more than the threshold (the video is of that kind and the run goes on), until
// it ended, or until the time limit passed (then it was killed).
struct Pass {
  std::optional<ChildProcess> child;
  Error start_error;  // why child was not started
  DrainEnd opening = DrainEnd::ended;
  std::vector<std::uint8_t> opening_bytes;
};

Pass open_pass(const ExtractionSetup& setup, const std::string& input, StreamKind kind,
               const PipeSink& on_report, std::optional<std::chrono::milliseconds> limit) {
  const std::vector<std::string> args = {path_to_utf8(setup.ffmpeg),
                                         "-i",
                                         input,
                                         "-c:v",
                                         "copy",
                                         "-bsf:v",
                                         std::string(kind.bitstream_filter),
                                         "-f",
                                         std::string(kind.format),
                                         "-"};
  Pass pass;
  Expected<ChildProcess> started = ChildProcess::start(
      args, {.out = ChildStream::pipe, .err = ChildStream::pipe, .handed = setup.handed});
  if (!started) {
    pass.start_error = started.error();
    return pass;
  }
  pass.child = std::move(*started);
  const PipeSink keep = [&](std::span<const std::uint8_t> bytes) {
    pass.opening_bytes.insert(pass.opening_bytes.end(), bytes.begin(), bytes.end());
  };
  pass.opening = pass.child->drain_until(
      keep, on_report, limit, [&] { return pass.opening_bytes.size() > kProbeThreshold; });
  if (pass.opening == DrainEnd::timed_out) {
    pass.child->kill_and_drain({}, on_report);
    pass.opening_bytes.clear();
  }
  if (pass.opening != DrainEnd::stopped) pass.child->wait();
  return pass;
}

// Logs what the pass showed; true when it showed that the video is of its kind.
bool shows_its_kind(const ExtractionSetup& setup, const Pass& pass, StreamKind kind) {
  const std::string name(kind.name);
  if (pass.opening == DrainEnd::timed_out) log(setup.log, "  " + name + " codec test timed out");
  if (pass.opening != DrainEnd::stopped) return false;
  log(setup.log, "  Detected " + name + " codec, using " + std::string(kind.bitstream_filter));
  return true;
}

// Scans what the pass wrote in its opening and, when it is still running, everything after.
void read_to_end(Pass& pass, BlockScan& scan, const PipeSink& on_report) {
  add_bytes(scan, pass.opening_bytes);
  if (pass.opening != DrainEnd::stopped) return;
  pass.child->drain([&](std::span<const std::uint8_t> bytes) { add_bytes(scan, bytes); }, on_report,
                    std::nullopt);
  pass.child->wait();
}

// Why an HEVC pass would show no more than the H.264 pass did, or nothing when it may: FFmpeg
// listed the source without an HEVC video, or ended without listing it at all (a file it cannot
// read). A pass cut off by the time limit may not have got as far as the listing.
std::optional<std::string> no_hevc_reason(const std::string& report, std::string_view input,
                                          DrainEnd opening) {
  if (parse_source_facts(report, input)) {
    const std::vector<std::string> listed = listed_video_codecs(report);
    if (std::find(listed.begin(), listed.end(), "hevc") != listed.end()) return std::nullopt;
    return "FFmpeg lists no HEVC video (" +
           (listed.empty() ? std::string("none") : shown_safely(joined(listed, ", "))) + ")";
  }
  if (opening == DrainEnd::timed_out) return std::nullopt;
  return "FFmpeg could not read the file";
}

void log_start_failure(const ExtractionSetup& setup, const Error& error) {
  log(setup.log, could_not_start_ffmpeg(setup.ffmpeg, error.message()));
}

// The HEVC pass, after the H.264 pass showed nothing; false when the video is to be read as
// H.264 all the same.
bool try_hevc(const ExtractionSetup& setup, const std::string& video, BlockScan& scan,
              const std::optional<std::string>& no_hevc) {
  if (no_hevc) {
    log(setup.log, "  H.264 extraction failed, and " + *no_hevc);
    return false;
  }
  log(setup.log, "  H.264 extraction failed, trying HEVC...");
  Pass hevc = open_pass(setup, video, kHevc, {}, setup.probe_time_limit);
  if (stop_reason()) return false;
  if (!hevc.child) {
    log(setup.log, "  HEVC test failed (" + hevc.start_error.message() + "), defaulting to H.264");
    return false;
  }
  if (!shows_its_kind(setup, hevc, kHevc)) {
    log(setup.log, "  Both codecs failed, defaulting to H.264");
    return false;
  }
  read_to_end(hevc, scan, {});
  return true;
}

// A terminal's Ctrl-C goes to the whole process group, and FFmpeg may end on it ("received signal
// 2", or nothing at all when it came before FFmpeg could say so) before this process has had its
// own: a pass that ended so waits a moment for the stop, so that a stopped video is not taken for
// one FFmpeg cannot read. Bounded: FFmpeg signalled alone still ends as a failure.
bool stopped_with_ffmpeg(const std::string& report) {
  constexpr std::chrono::milliseconds kStopArrives{1000};
  const bool signalled = report.empty() || report.find("received signal") != std::string::npos;
  return signalled ? sleep_unless_stopped(kStopArrives) : static_cast<bool>(stop_reason());
}

}  // namespace

SourceReading extract_through_ffmpeg(const ExtractionSetup& setup, const std::string& video) {
  // FFmpeg's report of the source comes from the first run, whatever the video's codec.
  std::string report;
  const PipeSink to_report = [&](std::span<const std::uint8_t> bytes) {
    const std::size_t room = kKeptReport - std::min(report.size(), kKeptReport);
    report.append(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), room));
  };
  BlockScan scan{.log = setup.log};
  SourceReading reading{.route = SourceReading::Route::ffmpeg};

  Pass h264 = open_pass(setup, video, kH264, to_report, setup.probe_time_limit);
  const DrainEnd first_opening = h264.opening;
  if (stop_reason()) return {};
  if (!h264.child) {
    log(setup.log, "  H.264 test failed (" + h264.start_error.message() + "), defaulting to H.264");
    log_start_failure(setup, h264.start_error);
    return {};
  }
  if (shows_its_kind(setup, h264, kH264)) {
    reading.codec = VideoCodec::h264;
    read_to_end(h264, scan, to_report);
  } else if (try_hevc(setup, video, scan, no_hevc_reason(report, video, h264.opening))) {
    reading.codec = VideoCodec::hevc;
  } else if (!stop_reason()) {
    // A pass that ended has given the whole H.264 stream already; one cut off by the time limit
    // has to be run again, this time for as long as it takes.
    if (h264.opening == DrainEnd::timed_out) {
      h264 = open_pass(setup, video, kH264, {}, std::nullopt);
      if (!h264.child) log_start_failure(setup, h264.start_error);
    }
    if (h264.child) read_to_end(h264, scan, {});
  }
  if (stopped_with_ffmpeg(report)) return {};
  if (scan.filled > 0) scan_block(scan);
  reading.record = std::move(scan.found);
  reading.payload_reading = scan.reading;
  reading.blocks_read = scan.blocks;
  reading.facts = parse_source_facts(report, video);
  // FFmpeg ran to its end without listing the source: there is no video in it to caption.
  if (!reading.facts && !reading.codec && first_opening == DrainEnd::ended) {
    reading.facts = SourceFacts{};
    reading.no_video_reason = "FFmpeg cannot read it as a video";
  }
  log(setup.log, "Processed " + std::to_string(reading.blocks_read) + " block(s) of video data");
  return reading;
}

SourceReading extract_through_ffmpeg(const ExtractionSetup& setup,
                                     const std::filesystem::path& video) {
  return extract_through_ffmpeg(setup, ffmpeg_path_input(video));
}

}  // namespace marquill
