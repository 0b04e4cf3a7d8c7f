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
#include "run/verdict.h"

namespace marquill {

// One video as the dry run found it.
struct VideoPlan {
  std::filesystem::path video;
  OutputPlace out{};  // where its copy goes
  Verdict verdict{};
  std::optional<SeiInfo> record{};  // as the caption's clock starts it
  std::optional<double> seconds{};
  std::optional<FrameSize> frame_size{};
  std::string codec{};                  // "H.264" or "HEVC"; empty when unknown
  std::uint64_t copy_guess = 0;         // bytes, before any margin, for a video to be captioned
  std::vector<std::string> warnings{};  // those a run would log for it
};

// Looks at one chosen video as a run would, reading its record with the MP4 reader, and writes
// nothing. The room its copy needs follows the size asked for.
VideoPlan plan_video(const ChosenVideo& chosen, CopySize size);

// Lists what a run over the chosen videos would do, each video in a row, then the totals per
// camera, the dates the recordings span and the room their copies need against the room free
// where they go; to the log (and so to standard output). Nothing is encoded, claimed or written
// beside the videos, and the run's encoder is named. Returns the exit status a run would end with.
int dry_run(const BatchSetup& setup, const std::vector<ChosenVideo>& videos,
            const std::string& encoder);

}  // namespace marquill
