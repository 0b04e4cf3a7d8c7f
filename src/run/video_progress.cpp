/*
 * Turns the progress of the encodes into text for the console, one line a video, leaving out the
 * parts that are not known.
 */
#include "run/video_progress.h"

#include <cstdio>

#include "core/minutes_and_seconds.h"

namespace marquill {

std::string video_status_line(const VideoProgress& progress) {
  std::string line = progress.name;
  line += ": ";
  // The cast cuts the fraction off rather than rounding, so 0.999 shows as 99% and 100% waits for
  // a fraction of 1.
  line += std::to_string(static_cast<int>(progress.fraction * 100));
  line += '%';
  // A speed of zero is left out like an unknown one.
  if (progress.speed && *progress.speed > 0) {
    char speed[32];
    std::snprintf(speed, sizeof speed, " at %.1fx", *progress.speed);
    line += speed;
  }
  if (progress.seconds_left) {
    line += ", ";
    line += minutes_and_seconds(*progress.seconds_left);
    line += " left";
  }
  return line;
}

std::string video_status_lines(const std::vector<VideoProgress>& videos) {
  std::string lines;
  for (const VideoProgress& video : videos) {
    if (!lines.empty()) lines += '\n';
    lines += video_status_line(video);
  }
  return lines;
}

}  // namespace marquill
