#include "metadata/stream_extraction.h"

#include "core/ffmpeg_text.h"
#include "metadata/mp4_reader.h"
#include "metadata/sei_log.h"
#include "platform/interrupt.h"

namespace marquill {

namespace {

SourceReading from_boxes(const Mp4Reading& direct) {
  return {.record = direct.record,
          .facts = direct.facts,
          .codec = direct.codec,
          .payload_reading = direct.payload_reading,
          .samples_read = direct.samples_read};
}

// FFmpeg's stream, after the boxes gave no record; the facts the boxes gave stand where FFmpeg
// could not list the source.
SourceReading confirmed_by_ffmpeg(const ExtractionSetup& setup, const std::string& video,
                                  const Mp4Reading& direct) {
  log(setup.log, "  No camera record in the MP4 boxes; FFmpeg reads the stream to confirm");
  SourceReading reading = extract_through_ffmpeg(setup, video);
  if (stop_reason()) return reading;
  if (!reading.facts || (!reading.facts->has_video && reading.no_video_reason.empty())) {
    reading.facts = direct.facts;
  }
  // The boxes' figure is the stream's own bytes; FFmpeg's is rounded to a kilobit.
  if (direct.facts.video_bits_per_second) {
    reading.facts->video_bits_per_second = direct.facts.video_bits_per_second;
  }
  reading.samples_read = direct.samples_read;
  return reading;
}

void log_route(const ExtractionSetup& setup, const SourceReading& reading, bool boxes_tried) {
  if (reading.record) {
    log(setup.log, reading.route == SourceReading::Route::mp4_boxes
                       ? "  Camera record found by the MP4 reader"
                       : std::string("  Camera record found in FFmpeg's stream") +
                             (boxes_tried ? ", where the MP4 reader found none" : ""));
  } else {
    log(setup.log, boxes_tried ? "  No camera record, in the MP4 boxes or in FFmpeg's stream"
                               : "  No camera record in FFmpeg's stream");
  }
}

// What the boxes gave, with FFmpeg's reading of the input (FFmpeg's name for it) where they
// could not be followed or held no record.
SourceReading extract_after_boxes(const ExtractionSetup& setup, const Mp4Reading& direct,
                                  const std::string& video) {
  if (stop_reason()) return {};
  SourceReading reading;
  bool boxes_read = false;
  switch (direct.outcome) {
    case Mp4Reading::Outcome::read:
      log(setup.log, "  Read from the MP4 boxes: " + direct.track);
      if (direct.record) log(setup.log, "  First SEI metadata found: " + describe(*direct.record));
      log(setup.log,
          "Processed " + std::to_string(direct.samples_read) + " sample(s) of video data");
      boxes_read = true;
      if (direct.record) {
        reading = from_boxes(direct);
      } else {
        reading = confirmed_by_ffmpeg(setup, video, direct);
      }
      break;
    case Mp4Reading::Outcome::not_a_video:
      log(setup.log, "  Read from the MP4 boxes: " + direct.error.message());
      return {.facts = direct.facts,
              .no_video_reason =
                  direct.error == Mp4Error::no_video_track ? "" : direct.error.message()};
    case Mp4Reading::Outcome::unreadable:
      log(setup.log, "  The MP4 boxes could not be followed (" + direct.error.message() +
                         "); FFmpeg reads the stream instead");
      reading = extract_through_ffmpeg(setup, video);
      break;
  }
  if (stop_reason()) return {};
  log_route(setup, reading, boxes_read);
  // Whatever read the stream, only the boxes tell whether the file holds the whole recording;
  // and where they were read, their length stands: FFmpeg takes an unknown one for a length.
  if (reading.facts) {
    reading.facts->held_seconds = direct.facts.held_seconds;
    reading.facts->cut_short = direct.facts.cut_short;
    if (boxes_read) reading.facts->duration_seconds = direct.facts.duration_seconds;
  }
  const std::optional<std::int64_t> skipped = skipped_seconds(direct);
  if (reading.record && skipped) {
    reading.record = filmed_later(*reading.record, *skipped);
    log(setup.log, "  An edit list skips the first " + std::to_string(*skipped) +
                       " s of the video; the clock starts at " + camera_time(*reading.record));
  }
  return reading;
}

}  // namespace

SourceReading extract_sei_info(const ExtractionSetup& setup, const std::filesystem::path& video) {
  return extract_after_boxes(setup, read_mp4_file(video), ffmpeg_path_input(video));
}

SourceReading extract_sei_info(const ExtractionSetup& setup, const OpenSource& source) {
  return extract_after_boxes(setup, read_mp4(source.size, source.read_at), source.ffmpeg_input);
}

SourceReading extract_sei_info(const ExtractionSetup& setup, const Mp4Reading& boxes,
                               const std::string& ffmpeg_input) {
  return extract_after_boxes(setup, boxes, ffmpeg_input);
}

}  // namespace marquill
