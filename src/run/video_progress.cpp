#include "run/video_progress.h"

#include <cstdio>

#include "core/minutes_and_seconds.h"

namespace marquill {

std::string video_status_line(const VideoProgress& progress) {
  std::string line = progress.name;
  line += ": ";
  line += std::to_string(static_cast<int>(progress.fraction * 100));
  line += '%';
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

}  // namespace marquill
