#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/frame_size.h"
#include "core/output_naming.h"
#include "metadata/sei_parser.h"
#include "run/batch.h"

namespace marquill {

// What a run would do with a video.
enum class PlannedAction {
  caption,         // the MP4 reader found the camera record
  no_camera_data,  // captioned with the default caption: the MP4 boxes hold no record
  ffmpeg_reads,    // captioned; FFmpeg reads the record, as the boxes cannot be followed
  done,            // skipped: its copy is there, whole, made from the source as it is
  not_a_video,     // fails: no video track, or not an MP4 file at all
  unfinished,      // fails: the recording is still being written or was cut off
  name_clash,      // fails: another video's copy has the same name
  unreadable,      // fails: the file cannot be opened
};

// One video as the dry run found it.
struct VideoPlan {
  std::filesystem::path video;
  OutputPlace out{};  // where its copy goes
  PlannedAction action = PlannedAction::caption;
  std::optional<SeiInfo> record{};
  std::optional<double> seconds{};
  std::optional<FrameSize> frame_size{};
  std::string codec{};           // "H.264" or "HEVC"; empty when unknown
  std::uint64_t copy_guess = 0;  // bytes, before any margin, for a video to be captioned
};

// Looks at one chosen video as a run would, reading its record with the MP4 reader, and writes
// nothing. The room its copy needs follows the size asked for.
VideoPlan plan_video(const ChosenVideo& chosen, CopySize size);

// What a run would do with the action, as the table says it.
std::string action_text(PlannedAction action);

// Whether a run would make a copy.
bool makes_copy(PlannedAction action);

// Lists what a run over the chosen videos would do, each video in a row, then the totals per
// camera, the dates the recordings span and the room their copies need against the room free
// where they go; to the log (and so to standard output). Nothing is encoded, claimed or written
// beside the videos. Returns the process's exit status.
int dry_run(const BatchSetup& setup, const std::vector<ChosenVideo>& videos);

}  // namespace marquill
