#pragma once

namespace marquill {

// The size of a video's pictures as they are shown, after any rotation.
struct FrameSize {
  int width = 0;
  int height = 0;

  bool operator==(const FrameSize&) const = default;
};

}  // namespace marquill
