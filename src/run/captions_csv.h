#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/sei_parser.h"
#include "platform/expected.h"

namespace marquill {

// The record table that each output folder keeps of the copies made in it.
inline constexpr std::string_view kCaptionsTable = "captions.csv";

// How long a row waits for the table's lock, which any program that can read the table can take,
// before it is given up with a warning.
inline constexpr std::chrono::seconds kTableLockWait{10};

// Why a row could not be added, as the warning gives it.
std::string table_error_text(const Error& error);

// Its first line, written once, when the table is made.
extern const std::string_view kCaptionsHeader;

// One copy made, as a row of the table tells it.
struct CaptionRow {
  std::string source_name;
  std::uint64_t source_bytes = 0;
  std::int64_t source_modified = 0;  // seconds since 1970, UTC
  std::string source_sha256;
  std::optional<SeiInfo> record;  // nothing: the caption holds the defaults
  std::optional<double> seconds;  // the source's length
  std::string copy_name;
  std::uint64_t copy_bytes = 0;
  std::string copy_sha256;
  std::int64_t made = 0;  // seconds since 1970, UTC
  std::string ffmpeg_version;
  // Which setting made the copy: "default" (constant quality) or "source" (no bigger than it).
  std::string size_setting = "default";
  std::string encoder = "libx264";  // FFmpeg's name of the encoder that made the copy
};

// The row in CSV (RFC 4180): fields with a comma, a quote or a line break quoted, quotes doubled,
// the line ended by CR LF. Times in ISO 8601; the program's own version is filled in.
std::string captions_line(const CaptionRow& row);

// The first line of FFmpeg's "-version", asked once a run, and only by a run that makes a copy:
// the first encode starts the question, which FFmpeg answers while the encode runs. Shared by
// the run's workers.
class FfmpegVersion {
 public:
  explicit FfmpegVersion(std::filesystem::path ffmpeg) : ffmpeg_(std::move(ffmpeg)) {}

  // Starts the question, the first time only.
  void ask();
  // The answer, waiting for it; what went wrong when FFmpeg did not answer.
  std::string line();

 private:
  std::filesystem::path ffmpeg_;
  std::once_flag asked_;
  std::shared_future<std::string> answer_;
};

}  // namespace marquill
