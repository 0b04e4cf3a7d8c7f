#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_size.h"
#include "core/log.h"
#include "core/output_naming.h"
#include "platform/dialog.h"
#include "platform/host_conventions.h"
#include "run/file_job.h"
#include "run/jobs.h"
#include "run/progress_display.h"

namespace marquill {

// What one video's job gets from the run: the log its entries go to, where its encode's progress
// goes, the FFmpeg threads of its encode (FFmpeg's own choice when nothing), where its copy
// goes, and whom to tell when its FFmpeg has ended, which frees its CPUs for the next video while
// the copy is finished.
struct VideoWork {
  const LogTarget& log;
  std::function<void(const VideoProgress&)> on_progress;
  std::optional<int> encoder_threads;
  OutputPlace out;
  std::function<void()> on_encode_end{};
};

// Called on a worker's thread, beside the jobs of other videos.
using FileJobRunner =
    std::function<FileResult(const std::filesystem::path&, const VideoWork& work)>;

// What a run needs: the log, the system's conventions, the folder scanned when no selection is
// given, FFmpeg (its file checked before the first video; whether it runs, after the first video
// that failed), the dialogs, the file job, the progress display and a clock; how many videos at
// once, with what decides "auto" (the CPUs and the bytes of memory the run may use, the frame
// size of a video). Tests replace any of them.
struct BatchSetup {
  const LogTarget& log;
  const HostConventions& host;
  std::filesystem::path default_folder;
  std::filesystem::path ffmpeg;
  DialogSetup dialogs{};
  FileJobRunner process_file;
  ProgressDisplay& display;
  std::function<double()> seconds_now;
  JobsRequest jobs{1};
  std::function<int()> cpus = [] { return usable_cpus(host_cpu_limits()); };
  std::function<std::uint64_t()> memory = [] { return usable_memory(host_memory_limits()); };
  std::function<std::optional<FrameSize>(const std::filesystem::path&)> frame_size_of{};
  // Only list what a run would do (--dry-run).
  bool dry_run = false;
  // The folder the copies go under, mirroring the selection (--output); beside each source when
  // nothing.
  std::optional<std::filesystem::path> output_folder{};
  // What bounds each copy's size (--size), which the dry run's room follows.
  CopySize size = CopySize::quality;
  // Keep watching the selected folders (--watch), taking a new recording once it is whole and
  // has stood still for this many seconds; nothing for a run that ends after one pass.
  std::optional<double> watch_settle{};
  // Tries and settles the encoder before the first video, given a frame size of the first one;
  // what it could not use ends the run. Nothing: libx264, untried.
  std::function<Expected<std::string>(std::optional<FrameSize>)> choose_encoder{};
};

// A video as chosen for the run, and the earlier one whose copy would have the same name, when
// there is one: it is then refused, so that one caption cannot overwrite, or be skipped for,
// another.
struct ChosenVideo {
  std::filesystem::path path;
  std::optional<std::filesystem::path> clashes_with;
  OutputPlace out{};
};

// The first video that claimed each copy. Two sources whose copies share a name (clip.mp4 and
// clip.MP4) must not have one caption overwrite, or be skipped for, the other. The same file
// listed twice is no clash: its second turn finds its own copy done.
struct CopyClaims {
  std::map<std::string, std::filesystem::path> first_source;
};

// The earlier source, still there, that claimed the video's copy, when it is another file.
std::optional<std::filesystem::path> claimed_by_other(const BatchSetup& setup, CopyClaims& claims,
                                                      const std::filesystem::path& video,
                                                      const OutputPlace& out);

// Where the copy of a video found as it was goes, as the setup's --output says.
OutputPlace place_of(const BatchSetup& setup, const FoundVideo& video);

// How many commas a name in a selection may hold and still be found piece by piece; an
// argument that names a path as a whole is taken whole, whatever it holds.
inline constexpr std::size_t kMostCommasInAName = 16;

// The pieces of a comma-separated selection, where a run of pieces that names an existing path
// with the commas between them is one piece: the whole argument first, then from each piece on
// the longest such run. Trimmed, without the empty ones.
std::vector<std::string> selection_pieces(
    std::string_view argument, const std::function<bool(const std::string&)>& names_a_path);

// Whether a file of this name may be a source video: its name ends in .mp4 in any case, and it
// is neither one of macOS's ._ companions nor a captioned copy.
bool is_source_name(const std::string& name);

// Every video below the folder, at any depth, in the walk's order: files whose names end in .mp4
// in any case, apart from macOS's ._ companions; those and folders so named are counted in one
// log line. A folder that cannot be read is logged as a warning and the walk goes on with the
// rest. The folder left_out, when given and found on the way, is not entered: the copies' own.
std::vector<std::filesystem::path> videos_in_folder(
    const LogTarget& log, const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& left_out = std::nullopt);

// The run over the selections (each a comma-separated list; none means the default folder): the
// videos chosen, each through the file job on a worker, progress shown, and a summary at the end.
// args holds every argument, the program's own path first, for the log. Returns the process's
// exit status.
int run_batch(const BatchSetup& setup, const std::vector<std::string>& args,
              const std::vector<std::string>& selections);

}  // namespace marquill
