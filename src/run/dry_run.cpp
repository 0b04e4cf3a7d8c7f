/*
 * Tells what a run would do with each chosen video, and reports it in the log. Each video is first
 * turned into a plan: its metadata, the verdict, the warnings and a guess of the copy's size. The
 * table, the warnings, the counts and the totals per camera, date and disk are then all drawn from
 * those plans, without reading the videos again. The verdict looks at the copy's name through the
 * same function as a run, so the two must stay in step.
 */
#include "run/dry_run.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "core/iso8601.h"
#include "core/minutes_and_seconds.h"
#include "core/output_naming.h"
#include "core/utf8_text.h"
#include "encode/source_record.h"
#include "metadata/mp4_reader.h"
#include "platform/file_facts.h"
#include "platform/output_file.h"
#include "platform/paths.h"
#include "run/copy_at_name.h"
#include "run/disk_guard.h"
#include "run/exit_status.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

// The sign is written apart from the number so that zero and positive offsets get a plus: -5 gives
// "UTC-5", 0 gives "UTC+0".
std::string offset_text(int hours) {
  return std::string("UTC") + (hours < 0 ? "-" : "+") + std::to_string(std::abs(hours));
}

std::string picture_text(const VideoPlan& plan) {
  std::string text;
  if (plan.frame_size) {
    text = std::to_string(plan.frame_size->width) + "x" + std::to_string(plan.frame_size->height);
  }
  // Either half may be missing; the space goes in only between two, as in "1920x1080 H.264".
  if (!plan.codec.empty()) text += (text.empty() ? "" : " ") + plan.codec;
  return text;
}

// What a run does for what sits at the copy's name, looked at as a run looks (its words are the
// run's): skip for a whole copy of the source as it is, fail for what it must not touch; nothing
// when the video is to be captioned.
std::optional<PlannedAction> action_at_copy(const fs::path& copy, const OpenFile& source) {
  LogTarget quiet;
  // The look reports its findings as a run would, with words such as "captioning again" that would
  // mislead here, so the messages are dropped. The empty name is harmless, as it is used only in
  // them.
  quiet.divert = [](std::string) {};
  switch (look_at_copy(quiet, "", copy, source).at) {
    case AtCopy::whole:
      return PlannedAction::done;
    case AtCopy::refused:
      return PlannedAction::name_taken;
    // An empty name, a broken copy and an outdated one all leave the decision to the video itself.
    default:
      return std::nullopt;
  }
}

// The cells of a video's row, in the order of the columns; the copy's path last, where the copies
// go to a folder of the user's choice.
std::vector<std::string> row_of(const VideoPlan& plan, bool with_copy) {
  const std::optional<SeiInfo>& record = plan.record;
  // These cells must agree in number and order with columns(), including the optional last one.
  // Unknown values show as "-".
  std::vector<std::string> row = {
      shown_path(plan.video.filename()),
      record ? shown_safely(record->camera_name) : "-",
      record ? date_and_time(record->start_utc, record->gmt_offset) : "-",
      record ? offset_text(record->gmt_offset) : "-",
      plan.seconds ? minutes_and_seconds(*plan.seconds) : "-",
      picture_text(plan).empty() ? "-" : picture_text(plan),
      action_text(plan.verdict)};
  if (with_copy) row.push_back(shown_path(plan.out.file));
  return row;
}

std::vector<std::string> columns(bool with_copy) {
  std::vector<std::string> names = {"Video",  "Camera",  "Local start", "Offset",
                                    "Length", "Picture", "A run would"};
  if (with_copy) names.push_back("Copy");
  return names;
}

// Characters, not bytes, so that a camera name in another script keeps its column in line (wide
// characters aside).
std::size_t shown_width(std::string_view text) {
  // In UTF-8 every byte of a character after its first has the form 10xxxxxx, so leaving those out
  // counts characters: "é" is two bytes, C3 A9, and counts as one.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The rows, each cell padded to its column's widest, separated by two spaces.
std::vector<std::string> table(const std::vector<std::vector<std::string>>& rows) {
  // The first row sets the number of columns, so there must be one, and no later row may be
  // longer.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], shown_width(row[i]));
    }
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line = " ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += ' ';
      line += row[i];
      // The padding ends in one space and the next cell adds the other. In a column 6 wide, "Gate"
      // is followed by 3 spaces here and 1 there: 2 to fill the column, 2 to separate. The last
      // cell gets none, so lines carry no trailing spaces.
      if (i + 1 < row.size()) line += std::string(widths[i] - shown_width(row[i]) + 1, ' ');
    }
    lines.push_back(line);
  }
  return lines;
}

// Per camera: how many videos, how long together, how many a run would caption.
struct CameraTotal {
  int videos = 0;
  int to_caption = 0;
  double seconds = 0;
};

void log_cameras(const LogTarget& log_target, const std::vector<VideoPlan>& plans) {
  std::map<std::string, CameraTotal> cameras;
  for (const VideoPlan& plan : plans) {
    const PlannedAction action = plan.verdict.action;
    // These have no footage to add up. Videos that are already done or clash in name still count,
    // but not as ones to caption.
    if (action == PlannedAction::unreadable || action == PlannedAction::not_a_video) {
      continue;
    }
    CameraTotal& total =
        cameras[plan.record ? shown_safely(plan.record->camera_name) : "(no camera data)"];
    ++total.videos;
    total.to_caption += makes_copy(action) ? 1 : 0;
    // An unknown length adds nothing, so the total can be shorter than the footage.
    total.seconds += plan.seconds.value_or(0);
  }
  log(log_target, "Per camera:");
  for (const auto& [camera, total] : cameras) {
    log(log_target, "  " + camera + ": " + std::to_string(total.videos) + " video(s), " +
                        minutes_and_seconds(total.seconds) + ", " +
                        std::to_string(total.to_caption) + " to caption");
  }
}

void log_dates(const LogTarget& log_target, const std::vector<VideoPlan>& plans) {
  std::optional<std::string> first, last;
  for (const VideoPlan& plan : plans) {
    if (!plan.record) continue;
    // Days are compared as text, which holds only while date_and_time begins with a ten-character
    // date, year first. Each day is taken at its own video's offset.
    const std::string day =
        date_and_time(plan.record->start_utc, plan.record->gmt_offset).substr(0, 10);
    if (!first || day < *first) first = day;
    if (!last || day > *last) last = day;
  }
  // Both ends are set by the same first record, so last has a value whenever first does.
  log(log_target, first ? "Dates: " + *first + (*last != *first ? " to " + *last : "") +
                              " (the cameras' local time)"
                        : "Dates: none known");
}

// The room the copies need, with the margin of a run's first copy, against the room free on
// each file system they go to.
void log_space(const LogTarget& log_target, const std::vector<VideoPlan>& plans) {
  struct Need {
    fs::path place;
    std::uint64_t bytes = 0;
    int copies = 0;
  };
  // Keyed by file system, not folder, so that copies going to two folders on one disk are added up
  // against the same free space. The first folder seen names the disk in the message.
  std::map<std::string, Need> needs;
  const DiskGuard guard;
  for (const VideoPlan& plan : plans) {
    if (!makes_copy(plan.verdict.action)) continue;
    const fs::path place = existing_folder_of(plan.out);
    Need& need = needs[file_system_key(place)];
    if (need.place.empty()) need.place = place;
    // This guard never books or releases a copy, so it learns no ratio and keeps kFirstMargin: a
    // guess of 10,000,000 bytes counts as 15,000,000.
    need.bytes += guard.needed_for(plan.copy_guess);
    ++need.copies;
  }
  for (const auto& [key, need] : needs) {
    const std::optional<std::uint64_t> free = available_space(need.place);
    std::string line = "Space: about " + megabytes_needed(need.bytes) + " MB for " +
                       std::to_string(need.copies) + " copy(ies) on the disk of " +
                       shown_path(need.place) + ", ";
    line += free ? megabytes_free(*free) + " MB free there" : "free space unknown";
    // Without a known free space there is nothing to compare, and no warning is given.
    if (free && *free < need.bytes) {
      line = "WARNING: " + line + "; a run would stop when the disk is full";
    }
    log(log_target, line);
  }
  if (needs.empty()) log(log_target, "Space: no copies to make");
}

}  // namespace

VideoPlan plan_video(const ChosenVideo& chosen, CopySize size) {
  VideoPlan plan{.video = chosen.path, .out = chosen.out};
  const Expected<OpenFile> opened = OpenFile::open_to_read(chosen.path);
  if (!opened) {
    // A clash is reported ahead of a failed open, as it is for a video that opens.
    plan.verdict = {chosen.clashes_with ? PlannedAction::name_clash : PlannedAction::unreadable};
    return plan;
  }
  const OpenFile& source = *opened;
  const std::optional<FileFacts> facts = source.facts();
  const std::uint64_t bytes = facts ? facts->size : 0;
  const Mp4Reading reading =
      read_mp4(bytes, [&source](std::uint64_t offset, std::span<std::uint8_t> into) {
        return source.read_at(offset, into);
      });
  plan.record = reading.record;
  // When part of the recording is skipped, the start moves later by as much, and the table, the
  // dates and the row's local time all show the moved start.
  if (const std::optional<std::int64_t> skipped = skipped_seconds(reading);
      plan.record && skipped) {
    plan.record = filmed_later(*plan.record, *skipped);
  }
  plan.seconds = reading.facts.duration_seconds;
  plan.frame_size = reading.facts.frame_size;
  if (reading.outcome == Mp4Reading::Outcome::read) {
    plan.codec = reading.codec == VideoCodec::hevc ? "HEVC" : "H.264";
  }
  // The order matters. A clash comes first, since a file at that name may belong to the other
  // video's copy; then whatever sits there; and only when neither settles it is the video judged
  // by its own content.
  if (chosen.clashes_with) {
    plan.verdict = {PlannedAction::name_clash};
  } else if (const std::optional<PlannedAction> at_copy = action_at_copy(chosen.out.file, source)) {
    plan.verdict = {*at_copy};
  } else {
    plan.verdict = judge(reading, unchanged_seconds(facts));
  }
  if (makes_copy(plan.verdict.action)) {
    plan.warnings = caption_warnings(shown_path(chosen.path.filename()), reading);
  }
  // The capped guess needs the source's video bit rate to be known; otherwise the ordinary guess
  // is used even for that setting. For 100,000,000 bytes the capped guess is 102,000,000. The
  // ordinary one is never below the source's size: 5,000,000 bytes for 60 seconds of 1920x1080
  // give 7,776,000.
  plan.copy_guess = size == CopySize::source && reading.facts.video_bits_per_second
                        ? capped_copy_bytes_guess(bytes)
                        : copy_bytes_guess(bytes, plan.seconds, plan.frame_size);
  return plan;
}

int dry_run(const BatchSetup& setup, const std::vector<ChosenVideo>& videos,
            const std::string& encoder) {
  log(setup.log, "Dry run: nothing is encoded, claimed or written beside the videos");
  log(setup.log, "Encoder: " + encoder);
  const bool with_copy = setup.output_folder.has_value();
  std::vector<VideoPlan> plans;
  // The headings go in as the first row, so they count towards the widths and the table has a row
  // even without videos.
  std::vector<std::vector<std::string>> rows = {columns(with_copy)};
  std::map<std::string, int> actions;
  bool any_fails = false;
  for (const ChosenVideo& chosen : videos) {
    plans.push_back(plan_video(chosen, setup.size));
    rows.push_back(row_of(plans.back(), with_copy));
    ++actions[action_text(plans.back().verdict)];
    // One failing video does not end the loop; it only turns the exit status to failed. Warnings
    // and a lack of space leave the status as it is.
    any_fails = any_fails || fails(plans.back().verdict.action);
  }
  for (const std::string& line : table(rows)) log(setup.log, line);
  for (const VideoPlan& plan : plans) {
    for (const std::string& warning : plan.warnings) log(setup.log, warning);
  }
  std::string counts;
  // The map keeps the actions sorted by their text, so the counts come in the same order whatever
  // the order of the videos.
  for (const auto& [action, count] : actions) {
    counts += (counts.empty() ? "" : ", ") + action + " " + std::to_string(count);
  }
  log(setup.log, "Videos: " + std::to_string(videos.size()) + " (" + counts + ")");
  log_cameras(setup.log, plans);
  log_dates(setup.log, plans);
  log_space(setup.log, plans);
  return any_fails ? kExitFailed : kExitSuccess;
}

}  // namespace marquill
