#include "run/batch.h"

#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <set>

#include "core/minutes_and_seconds.h"
#include "core/output_naming.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "platform/file_identity.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "run/exit_status.h"
#include "run/ffmpeg_check.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

bool is_white_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// Without regard to case on every system: many cameras write CLIP0001.MP4.
bool matches_mp4(const std::string& name) {
  return ascii_lower(name).ends_with(".mp4");
}

// What carries a video's name without being one: the resource companions that macOS writes
// beside each file on a foreign disk ("._CLIP0001.MP4"), and folders.
bool passed_over(const std::string& name, bool is_folder) {
  return is_folder || name.starts_with("._");
}

std::string quoted_list(const std::vector<std::string>& args) {
  std::string list = "[";
  for (const std::string& arg : args) {
    if (list.size() > 1) list += ", ";
    list += '\'';
    list += shown_safely(arg);
    list += '\'';
  }
  return list + "]";
}

void log_start(const BatchSetup& setup, const std::vector<std::string>& args) {
  log(setup.log, "=== Marquill Started ===");
  log(setup.log, "Arguments received: " + quoted_list(args));
  log(setup.log, "Number of arguments: " + std::to_string(args.size()));
  log(setup.log, "Folder: " + shown_path(setup.default_folder));
}

void warn_walk(const LogTarget& log_target, const fs::path& folder, const std::error_code& error) {
  log(log_target, "WARNING: Cannot read folder " + shown_path(folder) + ": " + error.message());
}

// Depth first, each entry before what lies below it. Links to folders are listed when their
// names match but never entered, so a link cannot lead the walk in circles.
void walk(const LogTarget& log_target, const fs::path& folder, std::vector<fs::path>& videos,
          std::size_t& not_videos) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    const std::string name = path_to_utf8(entry.path().filename());
    std::error_code ignored;
    const bool folder_below = entry.is_directory(ignored);
    if (matches_mp4(name) && !is_output_name(name)) {
      if (passed_over(name, folder_below)) {
        ++not_videos;
      } else if (entry.is_regular_file(ignored)) {
        videos.push_back(entry.path());
      }
    }
    if (folder_below && !entry.is_symlink(ignored)) {
      walk(log_target, entry.path(), videos, not_videos);
    }
  }
  if (error) warn_walk(log_target, folder, error);
}

void add_folder(const BatchSetup& setup, const fs::path& folder, std::vector<fs::path>& videos) {
  std::vector<fs::path> found = videos_in_folder(setup.log, folder);
  log(setup.log,
      "Found " + std::to_string(found.size()) + " video(s) in folder: " + shown_path(folder));
  for (std::size_t i = 0; i < found.size() && i < 2; ++i) {
    log(setup.log, "  Video path: " + shown_path(found[i]) +
                       " (parent: " + shown_path(found[i].parent_path()) + ")");
  }
  videos.insert(videos.end(), found.begin(), found.end());
}

// Why a piece of the selection names no video; empty when it names one.
std::string unusable_reason(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return "no such file or folder";
  if (!fs::is_regular_file(status)) return "not a regular file";
  const std::string name = path_to_utf8(path.filename());
  if (ascii_lower(path_to_utf8(path.extension())) != ".mp4") return "not an MP4 file";
  if (passed_over(name, false)) return "a macOS resource companion, not a video";
  if (is_output_name(name)) return "a captioned copy, never taken as a source";
  if (!std::ifstream(path, std::ios::binary)) return "it cannot be read";
  return {};
}

void add_piece(const BatchSetup& setup, const std::string& piece, std::vector<fs::path>& videos) {
  const fs::path path = path_from_utf8(piece);
  std::error_code error;
  if (fs::is_directory(path, error)) return add_folder(setup, path, videos);
  if (const std::string reason = unusable_reason(path); !reason.empty()) {
    log(setup.log, "WARNING: Skipping " + shown_safely(piece) + ": " + reason);
    return;
  }
  videos.push_back(fs::canonical(path, error));
  log(setup.log, "Added file: " + shown_safely(piece));
}

// The same file named twice, by any spelling, is captioned once, where it was first named.
std::vector<fs::path> without_repeats(const LogTarget& log_target,
                                      const std::vector<fs::path>& videos) {
  std::set<FileIdentity> seen;
  std::vector<fs::path> kept;
  for (const fs::path& video : videos) {
    const std::optional<FileIdentity> identity = file_identity(video);
    if (identity && !seen.insert(*identity).second) {
      log(log_target, "  Selected again, processed once: " + shown_path(video));
      continue;
    }
    kept.push_back(video);
  }
  return kept;
}

bool names_a_path(const std::string& text) {
  std::error_code error;
  return fs::exists(path_from_utf8(text), error);
}

std::vector<fs::path> selected_videos(const BatchSetup& setup,
                                      const std::vector<std::string>& selections) {
  std::vector<fs::path> videos;
  for (const std::string& selection : selections) {
    for (const std::string& piece : selection_pieces(selection, names_a_path)) {
      add_piece(setup, piece, videos);
    }
  }
  videos = without_repeats(setup.log, videos);
  log(setup.log, "Processing " + std::to_string(videos.size()) + " selected video(s)");
  return videos;
}

// After a success; with no video left, the text keeps its last value.
void update_estimate(const BatchSetup& setup, const std::vector<double>& durations, int position,
                     int total, ProgressData& progress) {
  const std::optional<double> remaining = seconds_remaining(durations, position, total);
  if (!remaining) return;
  progress.est_time = minutes_and_seconds(*remaining);
  log(setup.log, "Progress: " + std::to_string(position) + "/" + std::to_string(total) +
                     " complete. Estimated time remaining: " + progress.est_time);
}

// "[i/N]"; built by appending, which g++ 12 does not misread as overlapping copies.
std::string position_text(int position, int total) {
  std::string text(1, '[');
  text += std::to_string(position);
  text += '/';
  text += std::to_string(total);
  text += ']';
  return text;
}

std::string summary(const ProgressData& progress, double total_seconds) {
  return "[  OK  ] Success: " + std::to_string(progress.success) +
         "  [ SKIP ] Skipped: " + std::to_string(progress.skipped) +
         "  [ FAIL ] Failed: " + std::to_string(progress.failed) +
         "\n\nTotal time: " + minutes_and_seconds(total_seconds);
}

// After the summary: the copies whose caption holds only defaults, which look like a camera's own.
void log_without_camera_data(const BatchSetup& setup, const ProgressData& progress) {
  const std::vector<std::string>& names = progress.without_camera_data;
  if (names.empty()) return;
  log(setup.log, "WARNING: " + std::to_string(names.size()) +
                     (names.size() == 1 ? " copy carries" : " copies carry") +
                     " no camera data: " + joined(names, ", "));
}

// Where a video's copy lands, as the file system tells names apart.
std::string copy_key(const BatchSetup& setup, const fs::path& video) {
  std::error_code error;
  const OutputPlace out = output_place(video);
  fs::path folder = fs::weakly_canonical(fs::absolute(out.folder, error), error);
  if (error) folder = fs::absolute(out.folder, error).lexically_normal();
  const std::string key = path_to_utf8(folder / out.file.filename());
  return setup.host.names_ignore_case ? ascii_lower(key) : key;
}

// The first video that claimed each copy. Two sources whose copies share a name (clip.mp4 and
// clip.MP4) must not have one caption overwrite, or be skipped for, the other. The same file
// listed twice is no clash: its second turn finds its own copy done.
struct CopyClaims {
  std::map<std::string, fs::path> first_source;
};

// The earlier source that claimed the video's copy, when it is another file.
std::optional<fs::path> claimed_by_other(const BatchSetup& setup, CopyClaims& claims,
                                         const fs::path& video) {
  const auto [entry, added] = claims.first_source.try_emplace(copy_key(setup, video), video);
  if (added) return std::nullopt;
  std::error_code error;
  if (fs::equivalent(entry->second, video, error)) return std::nullopt;
  return entry->second;
}

FileResult refuse_clash(const BatchSetup& setup, const fs::path& video, const fs::path& first) {
  const OutputPlace out = output_place(video);
  log(setup.log, "ERROR: " + shown_path(video.filename()) + " would be captioned into the same " +
                     shown_path(fs::path(kOutputFolderName) / out.file.filename()) + " as " +
                     shown_path(first.filename()) + "; rename one of them");
  return {FileOutcome::failed};
}

// Checked once, so that a missing FFmpeg is one clear message instead of a failure per video.
void report_ffmpeg_cannot_run(const BatchSetup& setup, const FfmpegCheck& check) {
  std::string text = "Cannot run FFmpeg at " + shown_path(setup.ffmpeg) + " (" + check.detail +
                     "). Put the ffmpeg program there";
  if (!setup.host.ffmpeg_install_hint.empty()) text += ", or " + setup.host.ffmpeg_install_hint;
  text += '.';
  log(setup.log, "ERROR: " + text);
  show_error_dialog(setup.dialogs, kErrorDialogTitle, text);
}

// Asked once, after the first video that failed: whether FFmpeg runs at all, so that a broken
// FFmpeg is one clear message instead of a failure for every video. A run whose videos succeed
// never pays for the extra FFmpeg start. A check cut off by a stop says nothing about FFmpeg.
bool ffmpeg_runs_after_failure(const BatchSetup& setup) {
  const FfmpegCheck check = check_ffmpeg(setup.ffmpeg);
  if (check.runs || stop_reason()) return check.runs;
  report_ffmpeg_cannot_run(setup, check);
  return false;
}

// A user who closed the progress window chose to stop: that ends the run at once, with success.
int end_cancelled(const BatchSetup& setup) {
  log(setup.log, "Processing cancelled by user");
  return kExitSuccess;
}

// The display still finishes, so that a terminal watching the progress file closes; the
// status tells the caller which signal ended the run.
int end_stopped(const BatchSetup& setup, const ProgressData& progress, double start) {
  const StopReason reason = stop_reason();
  if (reason.kind != StopReason::Kind::signal) return end_cancelled(setup);
  log(setup.log, "Processing interrupted");
  const double elapsed = setup.seconds_now() - start;
  setup.display.finish(progress, elapsed);
  log(setup.log, summary(progress, elapsed));
  log_without_camera_data(setup, progress);
  return kExitSignalBase + reason.signal_number;
}

int run_videos(const BatchSetup& setup, const std::vector<fs::path>& videos) {
  const int total = static_cast<int>(videos.size());
  log(setup.log, "Total videos to process: " + std::to_string(total));
  const double start = setup.seconds_now();
  ProgressData progress;
  std::vector<double> durations;
  CopyClaims claims;
  bool ffmpeg_checked = false;
  bool ffmpeg_runs = true;
  setup.display.begin(total);
  for (int position = 1; position <= total; ++position) {
    if (setup.display.stop_requested() || stop_reason()) return end_stopped(setup, progress, start);
    const fs::path& video = videos[static_cast<std::size_t>(position - 1)];
    const std::string name = shown_path(video.filename());
    setup.display.before_file(position, total, name, progress, progress.est_time,
                              setup.seconds_now() - start);
    log(setup.log, position_text(position, total) + " Processing: " + name);
    const double file_start = setup.seconds_now();
    const std::optional<fs::path> clash = claimed_by_other(setup, claims, video);
    const FileResult result =
        clash ? refuse_clash(setup, video, *clash) : setup.process_file(video);
    if (result.outcome == FileOutcome::interrupted) return end_stopped(setup, progress, start);
    count(result, name, progress);
    if (result.outcome == FileOutcome::success) {
      durations.push_back(setup.seconds_now() - file_start);
      update_estimate(setup, durations, position, total, progress);
    }
    if (result.outcome == FileOutcome::failed && !ffmpeg_checked) {
      ffmpeg_checked = true;
      if (!(ffmpeg_runs = ffmpeg_runs_after_failure(setup))) break;
    }
  }
  // A stop that came after the last video's work still ends the run as a stop.
  if (stop_reason()) return end_stopped(setup, progress, start);
  const double elapsed = setup.seconds_now() - start;
  setup.display.finish(progress, elapsed);
  const std::string text = summary(progress, elapsed);
  log(setup.log, text);
  log_without_camera_data(setup, progress);
  if (setup.host.pause_when_done) user_pause(setup.log, "Done", text);
  if (!ffmpeg_runs) return kExitUsage;
  return progress.failed > 0 ? kExitFailed : kExitSuccess;
}

}  // namespace

// A video stopped part way is counted nowhere: its next run starts it again.
void count(const FileResult& result, const std::string& name, ProgressData& tallies) {
  switch (result.outcome) {
    case FileOutcome::success:
      ++tallies.success;
      if (result.without_camera_data) tallies.without_camera_data.push_back(name);
      break;
    case FileOutcome::skipped:
      ++tallies.skipped;
      tallies.skipped_files.push_back(name);
      break;
    case FileOutcome::failed:
      ++tallies.failed;
      break;
    case FileOutcome::interrupted:
      break;
  }
}

std::optional<double> seconds_remaining(const std::vector<double>& success_seconds, int position,
                                        int total) {
  const int remaining = total - position;
  if (remaining <= 0 || success_seconds.empty()) return std::nullopt;
  const double average = std::accumulate(success_seconds.begin(), success_seconds.end(), 0.0) /
                         static_cast<double>(success_seconds.size());
  return average * remaining;
}

std::vector<std::string> selection_pieces(
    std::string_view argument, const std::function<bool(const std::string&)>& names_a_path) {
  std::vector<std::string_view> raw;
  for (std::size_t start = 0;;) {
    const std::size_t comma = argument.find(',', start);
    raw.push_back(argument.substr(start, comma - std::min(comma, start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The pieces raw[first, first + count) with the commas between them, trimmed.
  const auto joined_run = [&](std::size_t first, std::size_t count) {
    const char* begin = raw[first].data();
    const char* end = raw[first + count - 1].data() + raw[first + count - 1].size();
    return std::string(trimmed({begin, static_cast<std::size_t>(end - begin)}));
  };
  if (raw.size() > 1 && names_a_path(joined_run(0, raw.size()))) {
    return {joined_run(0, raw.size())};
  }
  std::vector<std::string> pieces;
  for (std::size_t first = 0; first < raw.size();) {
    std::size_t count = std::min(raw.size() - first, kMostCommasInAName + 1);
    while (count > 1 && !names_a_path(joined_run(first, count))) --count;
    std::string piece = joined_run(first, count);
    if (!piece.empty()) pieces.push_back(std::move(piece));
    first += count;
  }
  return pieces;
}

std::vector<fs::path> videos_in_folder(const LogTarget& log, const fs::path& folder) {
  std::vector<fs::path> videos;
  std::size_t not_videos = 0;
  walk(log, folder, videos, not_videos);
  if (not_videos > 0) {
    marquill::log(log, "Passed over " + std::to_string(not_videos) +
                           " name(s) ending in .mp4 that are not videos (macOS ._ companions, "
                           "folders)");
  }
  return videos;
}

int run_batch(const BatchSetup& setup, const std::vector<std::string>& args,
              const std::vector<std::string>& selections) {
  log_start(setup, args);
  std::vector<fs::path> videos;
  if (!selections.empty()) {
    videos = selected_videos(setup, selections);
  } else {
    videos = videos_in_folder(setup.log, setup.default_folder);
    log(setup.log, "Found " + std::to_string(videos.size()) + " video(s) in folder");
  }
  if (videos.empty()) {
    user_pause(setup.log, "No videos", "No .mp4 files to process");
    return kExitSuccess;
  }
  if (const std::string problem = program_start_problem(setup.ffmpeg); !problem.empty()) {
    report_ffmpeg_cannot_run(setup, {false, problem});
    return kExitUsage;
  }
  return run_videos(setup, videos);
}

}  // namespace marquill
