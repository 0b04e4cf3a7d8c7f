#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/expected.h"
#include "run/batch.h"

namespace marquill {

// The tallies after one more video.
void count(const FileResult& result, const std::string& name, ProgressData& tallies);

// The estimate once done of total videos are finished, at_once of them worked on at a time: the
// videos still to finish at the mean of the successes' times, shared among the workers; nothing
// when none is left or none has succeeded.
std::optional<double> seconds_remaining(const std::vector<double>& success_seconds, int done,
                                        int total, int at_once = 1);

// Says, in the log and a dialog, that FFmpeg cannot be run, so that a missing FFmpeg is one clear
// message instead of a failure per video.
void report_ffmpeg_cannot_run(const BatchSetup& setup, const Error& why);

// Ends a run that was asked to stop: a window closed by its user ends it with success, a signal
// with 128 + its number, after the display's end and the summary of the tallies.
int end_stopped(const BatchSetup& setup, const ProgressData& progress, double start);

// Fails a video whose copy would have the same name as that of the first source, saying so.
FileResult refuse_clash(const LogTarget& log_target, const std::filesystem::path& video,
                        const OutputPlace& out, const std::filesystem::path& first);

// Runs the chosen videos on workers, as many at once as the setup's jobs say: the tallies, the
// estimate, the displays, the log's blocks and the summary are the run's own. Returns the
// process's exit status. Under "auto", hardware encodes are planned as such.
int run_videos(const BatchSetup& setup, const std::vector<ChosenVideo>& videos,
               bool hardware_encodes);

}  // namespace marquill
