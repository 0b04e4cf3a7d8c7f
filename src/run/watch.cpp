#include "run/watch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <thread>

#include "core/minutes_and_seconds.h"
#include "core/output_naming.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "metadata/mp4_reader.h"
#include "mp4/file_check.h"
#include "platform/file_facts.h"
#include "platform/folder_watch.h"
#include "platform/interrupt.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "run/batch_run.h"
#include "run/mailbox.h"
#include "run/watch_tracker.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

// While videos are in flight the watch hears from them this often at least, as a run does.
constexpr std::chrono::milliseconds kLookUp{20};

// A file that ends in this many zero bytes is still being filled.
constexpr std::uint64_t kZeroTailBytes = 4096;

// An output folder, or a file in one; a folder of that name above the watched ones counts not.
// The folder of the copies (--output), where it lies among the watched ones, is the program's
// own too, at any depth.
bool in_output_folder(const fs::path& path, const std::optional<fs::path>& copies) {
  if (path.filename() == kOutputFolderName || path.parent_path().filename() == kOutputFolderName) {
    return true;
  }
  if (!copies) return false;
  std::error_code error;
  const fs::path under = fs::weakly_canonical(fs::absolute(path, error), error);
  const fs::path top = fs::weakly_canonical(fs::absolute(*copies, error), error);
  const auto [end, rest] = std::mismatch(top.begin(), top.end(), under.begin(), under.end());
  return end == top.end();
}

// The watched folder a path lies below, for where its copy goes under --output: the first that
// holds it, or none for a file named on its own.
std::optional<fs::path> watched_folder_of(const fs::path& path,
                                          const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    const fs::path relative = path.lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != "..") return folder;
  }
  return std::nullopt;
}

// A link is never taken, as a folder walk passes over links: whoever can write the folder could
// point one at another user's recording.
std::optional<FileLook> look_of(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
  const std::optional<FileFacts> facts = file_facts(path);
  if (!facts) return std::nullopt;
  return FileLook{facts->size, facts->modified_ns};
}

std::int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::milliseconds until(double due, double now) {
  const double seconds = std::clamp(due - now, 0.0, 3600.0);
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// The watch over the folders. Its own thread looks, starts the workers, and alone logs, counts
// and shows; the workers only do the videos' jobs and post what they have to say.
class WatchRun {
 public:
  WatchRun(const BatchSetup& setup, const std::vector<fs::path>& folders, bool hardware_encodes)
      : setup_(setup),
        folders_(folders),
        hardware_encodes_(hardware_encodes),
        tracker_({look_of, is_whole_recording, wall_ns}, *setup.watch_settle),
        watch_([copies = setup.output_folder](const fs::path& folder) {
          return in_output_folder(folder, copies);
        }) {}

  WatchRun(const WatchRun&) = delete;
  WatchRun& operator=(const WatchRun&) = delete;
  ~WatchRun() { join_workers(in_flight_); }

  int go(const std::vector<FoundVideo>& videos);

 private:
  void start_watching();
  void notice(const fs::path& path, double now);
  void rescan(double now);
  void look_round();
  void start(const fs::path& path);
  void wait_for_news();
  void take(WorkerNews news);
  void finish(int position, const FileResult& result);
  void show();
  double rescan_interval() const;

  const BatchSetup& setup_;
  const std::vector<fs::path>& folders_;
  const bool hardware_encodes_;
  WatchTracker tracker_;
  FolderWatch watch_;
  Mailbox mailbox_;
  std::map<int, WorkerVideo> in_flight_;  // by position, which a node keeps while its worker runs
  std::map<int, fs::path> paths_;         // of the videos in flight
  // Where the selection found the videos of the first pass, which decides where their copies go;
  // anything that arrives later was found in the watched folder that holds it.
  std::map<fs::path, std::optional<fs::path>> found_in_;
  std::deque<fs::path> ready_;
  ProgressData progress_;
  JobsPlan plan_;
  double start_ = 0;
  double next_rescan_ = 0;
  int taken_ = 0;
  std::string last_copy_;
  CopyClaims copy_claims_;
  bool all_reported_ = true;  // whether the system reports the changes of every folder
};

int WatchRun::go(const std::vector<FoundVideo>& videos) {
  plan_ = setup_.jobs.videos_at_once
              ? JobsPlan{*setup_.jobs.videos_at_once, std::nullopt}
              : automatic_plan(setup_.cpus(), setup_.memory ? setup_.memory() : 0, std::nullopt,
                               std::nullopt, hardware_encodes_);
  start_watching();
  start_ = setup_.seconds_now();
  setup_.display.begin(0);
  for (const FoundVideo& video : videos) {
    found_in_.emplace(video.path, video.found_in);
    notice(video.path, start_);
  }
  next_rescan_ = start_ + rescan_interval();
  while (!stop_reason()) {
    look_round();
    while (!ready_.empty() && static_cast<int>(in_flight_.size()) < plan_.videos_at_once) {
      start(ready_.front());
      ready_.pop_front();
    }
    show();
    wait_for_news();
  }
  // Every job sees the stop, ends its FFmpeg and says so.
  while (!in_flight_.empty()) {
    if (std::optional<WorkerNews> news = mailbox_.next(kLookUp)) take(std::move(*news));
  }
  return end_stopped(setup_, progress_, start_);
}

void WatchRun::start_watching() {
  for (const fs::path& folder : folders_) {
    if (const Error error = watch_.add(folder)) {
      all_reported_ = false;
      log(setup_.log, "WARNING: Changes in " + shown_path(folder) +
                          " are not reported by the system (" + error.message() +
                          "); it is looked over every " +
                          std::to_string(static_cast<int>(kRescanSecondsWithoutNews)) + " s");
    }
  }
  log(setup_.log, "Watching " + std::to_string(folders_.size()) + " folder(s)");
}

// A new folder is looked into, since what was put in it before its watch began was not reported.
void WatchRun::notice(const fs::path& path, double now) {
  if (in_output_folder(path, setup_.output_folder)) return;
  std::error_code error;
  if (fs::is_directory(path, error) && !fs::is_symlink(path, error)) {
    LogTarget quiet = setup_.log;
    quiet.divert = [](std::string) {};
    for (const fs::path& video : videos_in_folder(quiet, path, setup_.output_folder)) {
      notice(video, now);
    }
    return;
  }
  if (is_source_name(path_to_utf8(path.filename()))) tracker_.noticed(path, now);
}

// Also every source known, so that one named on its own, outside the folders, is looked at too.
// A folder whose watch was lost (made anew, or beyond the system's limit before) is watched again.
void WatchRun::rescan(double now) {
  for (const fs::path& folder : folders_) {
    static_cast<void>(watch_.add(folder));
    notice(folder, now);
  }
  for (const auto& [path, source] : tracker_.sources()) tracker_.noticed(path, now);
  next_rescan_ = now + rescan_interval();
}

double WatchRun::rescan_interval() const {
  return all_reported_ && watch_.reports_changes() ? kRescanSeconds : kRescanSecondsWithoutNews;
}

void WatchRun::look_round() {
  const TrackerRound round = tracker_.look_round(setup_.seconds_now());
  for (const fs::path& path : round.abandoned) {
    log(setup_.log, "WARNING: " + shown_path(path) + " has stood still for " +
                        minutes_and_seconds(abandoned_after(*setup_.watch_settle)) +
                        " without becoming a whole recording; it looks abandoned and is left "
                        "alone until it changes");
  }
  ready_.insert(ready_.end(), round.ready.begin(), round.ready.end());
}

void WatchRun::start(const fs::path& path) {
  const int position = ++taken_;
  const std::string name = shown_path(path.filename());
  setup_.display.before_file(position, position + static_cast<int>(ready_.size()) - 1, name,
                             progress_);
  WorkerVideo& video = in_flight_[position];
  paths_[position] = path;
  video.progress = {name, 0, {}, {}};
  video.log = setup_.log;
  video.log.divert = [this, position](std::string entry) {
    mailbox_.post({WorkerNews::Kind::entry, position, std::move(entry)});
  };
  log(video.log, concatenated({"[", std::to_string(position), "] Processing: ", shown_path(path)}));
  const auto found = found_in_.find(path);
  const OutputPlace out = place_of(
      setup_, {path, found != found_in_.end() ? found->second : watched_folder_of(path, folders_)});
  const std::optional<fs::path> clash = claimed_by_other(setup_, copy_claims_, path, out);
  const StopSignalsHeld only_the_watch_hears_stops;
  video.worker = std::thread([this, &video, position, path, out, clash] {
    const VideoWork work{video.log,
                         [this, position](const VideoProgress& progress) {
                           mailbox_.post({WorkerNews::Kind::progress, position, {}, progress});
                         },
                         plan_.encoder_threads, out};
    WorkerNews done;
    done.kind = WorkerNews::Kind::done;
    done.position = position;
    done.result =
        clash ? refuse_clash(video.log, path, out, *clash) : setup_.process_file(path, work);
    mailbox_.post(std::move(done));
  });
}

// Idle, the watch sleeps until the system reports a change, a source is due to be looked at, the
// rescan is due, or a stop comes; nothing wakes it otherwise.
void WatchRun::wait_for_news() {
  FolderWatch::News news;
  if (in_flight_.empty()) {
    const double now = setup_.seconds_now();
    std::chrono::milliseconds wait = until(std::min(tracker_.next_due(), next_rescan_), now);
    if (setup_.display.answers_user()) wait = std::min(wait, kLookUp);
    news = watch_.wait(wait);
  } else {
    if (std::optional<WorkerNews> first = mailbox_.next(kLookUp)) take(std::move(*first));
    while (std::optional<WorkerNews> more = mailbox_.next(std::chrono::milliseconds(0))) {
      take(std::move(*more));
    }
    news = watch_.wait(std::chrono::milliseconds(0));
  }
  const double now = setup_.seconds_now();
  for (const fs::path& path : news.changed) notice(path, now);
  if (news.lost_track || now >= next_rescan_) rescan(now);
  setup_.display.keep_responsive();
}

void WatchRun::take(WorkerNews news) {
  if (news.kind == WorkerNews::Kind::done) return finish(news.position, news.result);
  if (take_worker_news(setup_.log, plan_.videos_at_once, in_flight_.at(news.position), news)) {
    show();
  }
}

// A copy that does not fit is not given up: the recording waits for space. A failed one waits
// for its file to change.
void WatchRun::finish(int position, const FileResult& result) {
  end_worker(setup_.log, in_flight_.at(position));
  in_flight_.erase(position);
  const fs::path path = paths_.at(position);
  paths_.erase(position);
  const double now = setup_.seconds_now();
  if (result.outcome == FileOutcome::interrupted) return;
  if (const std::optional<SpaceShortfall>& shortfall = result.out_of_space) {
    log(setup_.log, "WARNING: not enough free space in " + shown_path(shortfall->folder) + " for " +
                        shown_path(shortfall->copy) + " (about " +
                        megabytes_needed(shortfall->needed) + " MB needed, " +
                        megabytes_free(shortfall->free) + " MB free); waiting for space");
    tracker_.job_ended(path, Standing::waiting_for_space, now, kSpaceRetrySeconds);
    return;
  }
  count(result, shown_path(path.filename()), progress_);
  if (result.outcome == FileOutcome::success) {
    last_copy_ = shown_path(output_place(path).file.filename());
  }
  tracker_.job_ended(
      path, result.outcome == FileOutcome::failed ? Standing::failed : Standing::done, now);
}

void WatchRun::show() {
  std::vector<VideoProgress> shown;
  for (const auto& [position, video] : in_flight_) shown.push_back(video.progress);
  setup_.display.watching({tracker_.waiting(), last_copy_});
  setup_.display.in_flight(shown, progress_);
}

// A copier that preallocates gives the file its full size first, so every box fits while the
// last part of it is still zeros; no muxer ends a recording with that many.
// A file that cannot be opened (a writer on Windows may hold it unshared) is not whole yet
// either.
bool ends_in_data(const fs::path& video) {
  const Expected<OpenFile> file = OpenFile::open_to_read(video);
  const std::optional<FileFacts> facts = file ? file->facts() : std::nullopt;
  if (!facts || facts->size == 0) return false;
  std::vector<std::uint8_t> tail(std::min<std::uint64_t>(facts->size, kZeroTailBytes));
  if (!file->read_at(facts->size - tail.size(), tail)) return false;
  return std::any_of(tail.begin(), tail.end(), [](std::uint8_t byte) { return byte != 0; });
}

}  // namespace

bool is_whole_recording(const fs::path& video) {
  if (!ends_in_data(video) || !check_mp4_file(video).whole()) return false;
  // One the reader does not follow is FFmpeg's to judge, as in a run.
  const Mp4Reading reading = read_mp4_file(video);
  return reading.outcome != Mp4Reading::Outcome::read || !is_unfinished(reading.facts);
}

int watch_folders(const BatchSetup& setup, const std::vector<fs::path>& folders,
                  const std::vector<FoundVideo>& videos, bool hardware_encodes) {
  return WatchRun(setup, folders, hardware_encodes).go(videos);
}

}  // namespace marquill
