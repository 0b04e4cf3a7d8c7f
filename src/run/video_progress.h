#pragma once

#include <optional>
#include <string>
#include <vector>

namespace marquill {

// How far the current video's encode has got, for the displays.
struct VideoProgress {
  std::string name;                    // the video's file name, as shown
  double fraction = 0;                 // 0 to 1
  std::optional<double> speed;         // times real time
  std::optional<double> seconds_left;  // at that speed
};

// The console's status line for it: "{name}: {pct}% at {speed}x, {M}m {S}s left", the parts
// not known left out.
std::string video_status_line(const VideoProgress& progress);

// The status lines of the videos in flight, one a video, joined by line breaks.
std::string video_status_lines(const std::vector<VideoProgress>& videos);

}  // namespace marquill
