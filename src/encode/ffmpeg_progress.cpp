/*
 * Turns FFmpeg's progress text, which may be cut anywhere, into snapshots and then into a share
 * done. ProgressReader joins each piece to the unfinished line left by the call before and passes
 * whole lines on, filling one block until its closing key publishes it. The pieces must come in
 * order, from a single run.
 */
#include "encode/ffmpeg_progress.h"

#include <algorithm>

#include "core/text.h"

namespace marquill {

namespace {

std::optional<double> number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // The speed carries a unit: "1.5x" is read as 1.5.
  if (text.ends_with('x')) text.remove_suffix(1);
  return decimal_number(text);
}

}  // namespace

void ProgressReader::take_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = line.substr(0, equals);
  const std::string_view value = line.substr(equals + 1);
  // out_time_ms is in microseconds too, despite its name; out_time_us is preferred when present.
  if (key == "out_time_us" || (key == "out_time_ms" && block_.out_seconds == 0)) {
    if (const auto micros = number(value); micros && *micros >= 0) {
      block_.out_seconds = *micros / 1e6;
    }
  } else if (key == "speed") {
    block_.speed = number(value);
  } else if (key == "progress") {
    // Any progress value closes the block, but only "end" marks the last one.
    block_.ended = value == "end";
    completed_ = block_;
    block_ = {};
  }
}

std::optional<EncodeProgress> ProgressReader::feed(std::string_view bytes) {
  completed_.reset();
  pending_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    take_line(std::string_view(pending_).substr(start, end - start));
  }
  pending_.erase(0, start);
  // If one piece closes two blocks, only the second is returned.
  return completed_;
}

std::optional<double> fraction_done(const EncodeProgress& progress,
                                    std::optional<double> source_seconds) {
  // Comes first, so a finished encode gives 1 even without a source length.
  if (progress.ended) return 1.0;
  if (!source_seconds || *source_seconds <= 0) return std::nullopt;
  return std::clamp(progress.out_seconds / *source_seconds, 0.0, 1.0);
}

}  // namespace marquill
