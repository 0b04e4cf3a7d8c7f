/*
 * Builds the rows of the record table and learns the FFmpeg version that goes into them. A row is
 * made of ready texts in the header's order, where names pass through the quoting and missing
 * values become empty cells. The version is asked on a thread of its own: ask starts it and
 * returns, while line blocks until the answer is there.
 */
#include "run/captions_csv.h"

#include <cstdio>

#include "core/iso8601.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "run/ffmpeg_check.h"

namespace marquill {

const std::string_view kCaptionsHeader =
    "source,source_bytes,source_modified_utc,source_sha256,camera,start_utc,start_local,"
    "utc_offset_hours,duration_seconds,copy,copy_bytes,copy_sha256,made_utc,marquill_version,"
    "ffmpeg_version,size,encoder\r\n";

namespace {

std::string field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  // Doubling a quote keeps it from ending the field early: Gate "A" becomes "Gate ""A""".
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string seconds_text(std::optional<double> seconds) {
  if (!seconds) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", *seconds);
  return text;
}

}  // namespace

std::string table_error_text(const Error& error) {
  if (error == FileError::locked) return "the table is locked by another program";
  return error.message();
}

std::string captions_line(const CaptionRow& row) {
  const std::optional<SeiInfo>& record = row.record;
  // The order must match kCaptionsHeader column for column. Without a camera record its four cells
  // stay empty, so that the later ones keep their places.
  const std::string fields[] = {
      field(row.source_name),
      std::to_string(row.source_bytes),
      iso8601_utc(row.source_modified),
      row.source_sha256,
      record ? field(record->camera_name) : "",
      record ? iso8601_utc(record->start_utc) : "",
      record ? iso8601_at_offset(record->start_utc, record->gmt_offset) : "",
      record ? std::to_string(record->gmt_offset) : "",
      seconds_text(row.seconds),
      field(row.copy_name),
      std::to_string(row.copy_bytes),
      row.copy_sha256,
      iso8601_utc(row.made),
      MARQUILL_VERSION,
      field(row.ffmpeg_version),
      row.size_setting,
      field(row.encoder)};
  std::string line = fields[0];
  for (std::size_t i = 1; i < std::size(fields); ++i) {
    line += ',';
    line += fields[i];
  }
  return line + "\r\n";
}

void FfmpegVersion::ask() {
  // Workers that come while the first is starting the question wait here, so answer_ is set once
  // ask returns. The task has its own copy of the path.
  std::call_once(asked_, [this] {
    const StopSignalsHeld only_the_run_hears_stops;
    answer_ = std::async(std::launch::async, [ffmpeg = ffmpeg_] {
                const Expected<std::string> version = check_ffmpeg(ffmpeg);
                return version ? *version : "cannot be run: " + version.error().message();
              }).share();
  });
}

std::string FfmpegVersion::line() {
  ask();
  return answer_.get();
}

}  // namespace marquill
