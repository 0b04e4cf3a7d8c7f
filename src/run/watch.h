#pragma once

#include <filesystem>
#include <vector>

#include "run/batch.h"

namespace marquill {

// How often a watch looks over its whole trees besides what the system reports: network and FUSE
// file systems do not always report changes, and a system's queue of news can overflow.
inline constexpr double kRescanSeconds = 300;
// The same where the system reports no changes at all, and rescans are all there is.
inline constexpr double kRescanSecondsWithoutNews = 30;
// How long a recording whose copy did not fit waits before the space is looked at again.
inline constexpr double kSpaceRetrySeconds = 60;

// Whether the recording at the path is whole by its own boxes, as a run decides: nothing past
// the file's end, the samples reaching the declared length, no zero-filled tail.
bool is_whole_recording(const std::filesystem::path& video);

// Captions the videos, then everything that arrives or changes below the folders, at any depth,
// once it is whole and has stood still for the settle time, until the program is asked to stop.
// Returns the process's exit status.
// Under "auto", hardware encodes are planned as such.
int watch_folders(const BatchSetup& setup, const std::vector<std::filesystem::path>& folders,
                  const std::vector<FoundVideo>& videos, bool hardware_encodes);

}  // namespace marquill
