#include "run/batch_run.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <thread>
#include <utility>

#include "core/minutes_and_seconds.h"
#include "core/output_naming.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "run/encode_share.h"
#include "run/exit_status.h"
#include "run/ffmpeg_check.h"
#include "run/mailbox.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

// How long the run waits for news before it lets the display look after itself: a window
// answers its user, and other programs' messages, only then, so this is how long they may wait.
constexpr std::chrono::milliseconds kLookUp{20};

// "[i/N]".
std::string position_text(int position, int total) {
  return concatenated({"[", std::to_string(position), "/", std::to_string(total), "]"});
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

// Asked once, after the first video that failed: whether FFmpeg runs at all, so that a broken
// FFmpeg is one clear message instead of a failure for every video. A run whose videos succeed
// never pays for the extra FFmpeg start. A check cut off by a stop says nothing about FFmpeg.
bool ffmpeg_runs_after_failure(const BatchSetup& setup) {
  const Expected<std::string> version = check_ffmpeg(setup.ffmpeg);
  if (version || stop_reason()) return static_cast<bool>(version);
  report_ffmpeg_cannot_run(setup, version.error());
  return false;
}

// A user who closed the progress window chose to stop: that ends the run at once, with success.
int end_cancelled(const BatchSetup& setup) {
  log(setup.log, "Processing cancelled by user");
  return kExitSuccess;
}

}  // namespace

// The display still finishes, so that a terminal watching the progress file closes; the
// status tells the caller which signal ended the run.
int end_stopped(const BatchSetup& setup, const ProgressData& progress, double start) {
  const StopReason reason = stop_reason();
  if (reason.kind != StopReason::Kind::signal) return end_cancelled(setup);
  log(setup.log, "Processing interrupted");
  const double elapsed = setup.seconds_now() - start;
  ProgressData stopped = progress;
  stopped.stopped = true;
  setup.display.finish(stopped, elapsed);
  log(setup.log, summary(progress, elapsed));
  log_without_camera_data(setup, progress);
  return kExitSignalBase + reason.signal_number;
}

namespace {

std::string size_text(std::optional<FrameSize> size) {
  if (!size) return "videos of unknown size";
  return std::to_string(size->width) + "x" + std::to_string(size->height) + " videos";
}

// The plan, and under "auto" the share of CPUs and memory that gives each encode its threads as
// it starts.
struct ChosenPlan {
  JobsPlan plan;
  std::optional<EncodeShare> share;
};

// One video at a time, asked for, is the run as it always was, line for line.
ChosenPlan choose_plan(const BatchSetup& setup, const std::vector<ChosenVideo>& videos,
                       bool hardware_encodes) {
  if (setup.jobs.videos_at_once) {
    const JobsPlan plan{*setup.jobs.videos_at_once, std::nullopt};
    if (plan.videos_at_once > 1) {
      log(setup.log, "Videos at once: " + std::to_string(plan.videos_at_once));
    }
    return {plan, std::nullopt};
  }
  // A folder from one camera holds videos of one size; the first stands for them all.
  const int cpus = setup.cpus();
  const std::uint64_t memory = setup.memory ? setup.memory() : 0;
  const std::optional<FrameSize> size =
      setup.frame_size_of ? setup.frame_size_of(videos.front().path) : std::nullopt;
  const int count = static_cast<int>(videos.size());
  const JobsPlan plan = automatic_plan(cpus, memory, size, count, hardware_encodes);
  std::string text = "Videos at once: " + std::to_string(plan.videos_at_once) +
                     " (auto: " + std::to_string(cpus) + " CPU(s), " + size_text(size);
  if (plan.encoder_threads) {
    text += ", FFmpeg threads " + std::to_string(*plan.encoder_threads) + " each";
  }
  log(setup.log, text + ")");
  return {plan, EncodeShare(cpus, memory, size, count, hardware_encodes)};
}

// The run over the chosen videos. Its own thread starts the workers, and alone logs, counts,
// estimates and shows; the workers only do the videos' jobs and post what they have to say.
class VideoRun {
 public:
  VideoRun(const BatchSetup& setup, const std::vector<ChosenVideo>& videos, bool hardware_encodes)
      : setup_(setup),
        videos_(videos),
        total_(static_cast<int>(videos.size())),
        hardware_encodes_(hardware_encodes) {}
  VideoRun(const VideoRun&) = delete;
  VideoRun& operator=(const VideoRun&) = delete;
  // On every way out, an exception on the run's thread among them: a worker still running
  // would end the program, and its video's cleanup with it.
  ~VideoRun() { join_workers(in_flight_); }

  int go();

 private:
  bool may_start_another() const;
  void start(int position);
  void take(WorkerNews news);
  std::vector<EncodeInFlight> encodes_in_flight() const;
  void end_encoding(WorkerVideo& video);
  void done(int position, const FileResult& result);
  void finish(int position);
  void show_in_flight();
  void update_estimate();
  void stop_for_space(const SpaceShortfall& shortfall, int position);
  int end();

  const BatchSetup& setup_;
  const std::vector<ChosenVideo>& videos_;
  const int total_;
  const bool hardware_encodes_;
  JobsPlan plan_;
  std::optional<EncodeShare> share_;
  int encoding_ = 0;  // videos in flight whose FFmpeg has not ended
  Mailbox mailbox_;
  std::map<int, WorkerVideo> in_flight_;  // by position, which a node keeps while its worker runs
  ProgressData progress_;
  std::vector<double> durations_;
  double start_ = 0;
  int started_ = 0;
  int done_ = 0;
  bool stopping_ = false;
  bool ffmpeg_checked_ = false;
  bool ffmpeg_runs_ = true;
  bool out_of_space_ = false;
};

int VideoRun::go() {
  log(setup_.log, "Total videos to process: " + std::to_string(total_));
  ChosenPlan chosen = choose_plan(setup_, videos_, hardware_encodes_);
  plan_ = chosen.plan;
  share_ = std::move(chosen.share);
  start_ = setup_.seconds_now();
  setup_.display.begin(total_);
  for (;;) {
    while (may_start_another()) start(++started_);
    if (stop_reason()) stopping_ = true;
    if (in_flight_.empty()) break;
    if (std::optional<WorkerNews> news = mailbox_.next(kLookUp)) {
      take(std::move(*news));
    } else {
      setup_.display.keep_responsive();
    }
  }
  return end();
}

// A stop, from a signal or from a window its user closed, starts no more videos. A video whose
// FFmpeg has ended no longer takes a place: the next one starts while its copy is checked, made
// durable and named.
bool VideoRun::may_start_another() const {
  return !stopping_ && !stop_reason() && ffmpeg_runs_ && !out_of_space_ && started_ < total_ &&
         encoding_ < plan_.videos_at_once;
}

void VideoRun::start(int position) {
  const ChosenVideo& chosen = videos_[static_cast<std::size_t>(position - 1)];
  const std::string name = shown_path(chosen.path.filename());
  const double now = setup_.seconds_now();
  setup_.display.before_file(position, total_, name, progress_);
  WorkerVideo& video = in_flight_[position];
  video.name = name;
  video.started = now;
  video.progress = {name, 0, {}, {}};
  if (share_) video.threads = share_->threads_for(total_ - position + 1, encodes_in_flight());
  ++encoding_;
  video.log = setup_.log;
  video.log.divert = [this, position](std::string entry) {
    mailbox_.post({WorkerNews::Kind::entry, position, std::move(entry)});
  };
  log(video.log, position_text(position, total_) + " Processing: " + name);
  const StopSignalsHeld only_the_run_hears_stops;
  video.worker = std::thread([this, &video, &chosen, position] {
    const VideoWork work{video.log,
                         [this, position](const VideoProgress& progress) {
                           mailbox_.post({WorkerNews::Kind::progress, position, {}, progress});
                         },
                         video.threads, chosen.out,
                         [this, position] {
                           mailbox_.post({WorkerNews::Kind::encoded, position});
                         }};
    const FileResult result =
        chosen.clashes_with ? refuse_clash(video.log, chosen.path, chosen.out, *chosen.clashes_with)
                            : setup_.process_file(chosen.path, work);
    WorkerNews done;
    done.kind = WorkerNews::Kind::done;
    done.position = position;
    done.result = result;
    mailbox_.post(std::move(done));
  });
  show_in_flight();
}

// One video at a time, its entries are written as they come, as they always were, once the video
// before it is finished; beside others, they are held until it is done and then written as one
// block.
void VideoRun::take(WorkerNews news) {
  WorkerVideo& video = in_flight_.at(news.position);
  switch (news.kind) {
    case WorkerNews::Kind::entry:
      if (plan_.videos_at_once == 1 && news.position == in_flight_.begin()->first) {
        write_entries(setup_.log, {news.entry});
      } else {
        video.entries.push_back(std::move(news.entry));
      }
      break;
    case WorkerNews::Kind::progress:
      video.progress = std::move(news.progress);
      show_in_flight();
      break;
    case WorkerNews::Kind::encoded:
      end_encoding(video);
      break;
    case WorkerNews::Kind::done:
      done(news.position, news.result);
      break;
  }
}

std::vector<EncodeInFlight> VideoRun::encodes_in_flight() const {
  std::vector<EncodeInFlight> encodes;
  for (const auto& [position, video] : in_flight_) {
    if (video.encoding && video.threads) {
      encodes.push_back({*video.threads, video.progress.fraction});
    }
  }
  return encodes;
}

void VideoRun::end_encoding(WorkerVideo& video) {
  if (!video.encoding) return;
  video.encoding = false;
  --encoding_;
}

// One video at a time, the next one may be done before the one whose copy was still being
// finished when it started: videos are then finished in their order, and the next one's entries
// written from then on, so that the log and the tallies read as they always have. Until then it
// keeps its place, so that no third video starts before the run has learnt how the first ended.
void VideoRun::done(int position, const FileResult& result) {
  WorkerVideo& video = in_flight_.at(position);
  video.result = result;
  if (plan_.videos_at_once > 1) {
    finish(position);
    return;
  }
  while (!in_flight_.empty() && in_flight_.begin()->second.result) {
    finish(in_flight_.begin()->first);
    if (in_flight_.empty()) break;
    WorkerVideo& next = in_flight_.begin()->second;
    write_entries(setup_.log, next.entries);
    next.entries.clear();
  }
}

// A video stopped part way is counted nowhere: its next run starts it again.
void VideoRun::finish(int position) {
  WorkerVideo& video = in_flight_.at(position);
  const FileResult result = *video.result;
  end_encoding(video);
  video.worker.join();
  write_entries(setup_.log, video.entries);
  const std::string name = video.name;
  const double seconds = setup_.seconds_now() - video.started;
  in_flight_.erase(position);
  if (result.outcome == FileOutcome::interrupted) {
    stopping_ = true;
    return;
  }
  count(result, name, progress_);
  ++done_;
  if (result.out_of_space) {
    // Videos in flight when the run stopped for space may meet the full disk as well.
    if (!out_of_space_) {
      stop_for_space(*result.out_of_space, position);
    } else {
      log(setup_.log,
          "  Not captioned: " + shown_path(videos_[static_cast<std::size_t>(position - 1)].path));
    }
  }
  if (result.outcome == FileOutcome::success) {
    durations_.push_back(seconds);
    update_estimate();
  }
  show_in_flight();
  if (result.outcome == FileOutcome::failed && !ffmpeg_checked_) {
    ffmpeg_checked_ = true;
    ffmpeg_runs_ = ffmpeg_runs_after_failure(setup_);
  }
}

void VideoRun::show_in_flight() {
  std::vector<VideoProgress> shown;
  for (const auto& [position, video] : in_flight_) shown.push_back(video.progress);
  setup_.display.in_flight(shown, progress_);
}

// Every copy after it would meet the same full disk: no other video is started, those in flight
// finish, and the videos left are named, so that the user knows which to run again.
void VideoRun::stop_for_space(const SpaceShortfall& shortfall, int position) {
  out_of_space_ = true;
  std::vector<std::string> left = {
      shown_path(videos_[static_cast<std::size_t>(position - 1)].path)};
  for (int i = started_; i < total_; ++i) {
    left.push_back(shown_path(videos_[static_cast<std::size_t>(i)].path));
  }
  log(setup_.log, "ERROR: " + shortfall_text(shortfall) + "; stopping with " +
                      std::to_string(left.size()) + " video(s) not captioned");
  for (const std::string& video : left) log(setup_.log, "  Not captioned: " + video);
}

// After a success; with no video left, the text keeps its last value.
void VideoRun::update_estimate() {
  const std::optional<double> remaining =
      seconds_remaining(durations_, done_, total_, plan_.videos_at_once);
  if (!remaining) return;
  progress_.est_time = minutes_and_seconds(*remaining);
  log(setup_.log, "Progress: " + std::to_string(done_) + "/" + std::to_string(total_) +
                      " complete. Estimated time remaining: " + progress_.est_time);
}

// A stop that came after the last video's work still ends the run as a stop.
int VideoRun::end() {
  if (stopping_ || stop_reason()) return end_stopped(setup_, progress_, start_);
  const double elapsed = setup_.seconds_now() - start_;
  setup_.display.finish(progress_, elapsed);
  const std::string text = summary(progress_, elapsed);
  log(setup_.log, text);
  log_without_camera_data(setup_, progress_);
  if (setup_.host.pause_when_done) user_pause(setup_.log, "Done", text);
  if (!ffmpeg_runs_) return kExitUsage;
  return progress_.failed > 0 ? kExitFailed : kExitSuccess;
}

}  // namespace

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

std::optional<double> seconds_remaining(const std::vector<double>& success_seconds, int done,
                                        int total, int at_once) {
  const int remaining = total - done;
  if (remaining <= 0 || success_seconds.empty()) return std::nullopt;
  const double average = std::accumulate(success_seconds.begin(), success_seconds.end(), 0.0) /
                         static_cast<double>(success_seconds.size());
  return average * remaining / std::clamp(at_once, 1, remaining);
}

// Checked once, so that a missing FFmpeg is one clear message instead of a failure per video.
void report_ffmpeg_cannot_run(const BatchSetup& setup, const Error& why) {
  std::string text = "Cannot run FFmpeg at " + shown_path(setup.ffmpeg) + " (" + why.message() +
                     "). Put the ffmpeg program there";
  if (!setup.host.ffmpeg_install_hint.empty()) text += ", or " + setup.host.ffmpeg_install_hint;
  text += '.';
  log(setup.log, "ERROR: " + text);
  show_error_dialog(setup.dialogs, kErrorDialogTitle, text);
}

FileResult refuse_clash(const LogTarget& log_target, const fs::path& video, const OutputPlace& out,
                        const fs::path& first) {
  log(log_target, "ERROR: " + shown_path(video.filename()) + " would be captioned into the same " +
                      shown_path(shown_output_folder(out) / out.file.filename()) + " as " +
                      shown_path(first.filename()) + "; rename one of them");
  return {FileOutcome::failed};
}

int run_videos(const BatchSetup& setup, const std::vector<ChosenVideo>& videos,
               bool hardware_encodes) {
  return VideoRun(setup, videos, hardware_encodes).go();
}

}  // namespace marquill
