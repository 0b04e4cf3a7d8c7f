/*
 * Turns what the MP4 boxes showed into a verdict, and the verdict into the words the user reads.
 * judge() picks the action; action_text(), makes_copy(), fails() and refusal() then work from that
 * verdict, while caption_warnings() and kept_sound() go back to the reading for the sound. Both
 * share sound_kept() with judge(), so table, warnings and kept streams agree. Nothing is stored
 * between calls, and only unchanged_seconds() looks at the clock.
 */
#include "run/verdict.h"

#include <algorithm>
#include <ctime>

#include "core/text.h"

namespace marquill {

namespace {

// Each sound track has one entry in sound_problems, empty when the track is fine. One bad track of
// three gives some, two of two give none, and a video without sound tracks gives all, as nothing
// is lost.
SoundKept sound_kept(const Mp4Reading& reading) {
  const auto& problems = reading.sound_problems;
  const auto bad = std::count_if(problems.begin(), problems.end(),
                                 [](const std::string& problem) { return !problem.empty(); });
  if (bad == 0) return SoundKept::all;
  return static_cast<std::size_t>(bad) == problems.size() ? SoundKept::none : SoundKept::some;
}

// A caption once the boxes showed nothing to refuse: by what reads the record.
PlannedAction caption_kind(const Mp4Reading& reading) {
  // An outcome other than read means the boxes could not be followed, so whether there is a record
  // is left to FFmpeg, unless the codec is known and is neither H.264 nor HEVC. An empty codec is
  // unknown and goes to FFmpeg too.
  if (reading.outcome == Mp4Reading::Outcome::read) {
    return reading.record ? PlannedAction::caption : PlannedAction::no_camera_data;
  }
  const bool other_codec = !reading.video_codec.empty() && reading.video_codec != "h264" &&
                           reading.video_codec != "hevc";
  return other_codec ? PlannedAction::not_h264_hevc : PlannedAction::ffmpeg_reads;
}

// The switch has no default, so that a compiler can warn when a new action has no text.
std::string base_text(PlannedAction action) {
  switch (action) {
    case PlannedAction::caption:
      return "caption";
    case PlannedAction::no_camera_data:
      return "caption: no camera data";
    case PlannedAction::ffmpeg_reads:
      return "caption: FFmpeg reads the record";
    case PlannedAction::not_h264_hevc:
      return "caption: no camera data (not H.264/HEVC)";
    case PlannedAction::done:
      return "skip: done";
    case PlannedAction::not_a_video:
      return "fail: not a video";
    case PlannedAction::unfinished:
      return "fail: unfinished";
    case PlannedAction::cut_short:
      return "fail: cut short";
    case PlannedAction::encrypted:
      return "fail: encrypted";
    case PlannedAction::ffmpeg_refuses:
      return "fail: FFmpeg cannot open it";
    case PlannedAction::name_clash:
      return "fail: name clash";
    case PlannedAction::name_taken:
      return "fail: copy's name taken";
    case PlannedAction::unreadable:
      return "fail: cannot be read";
  }
  return {};
}

// "4.0 of 14.0 s", or "cut off after 4.0 s" where the length declared is not longer.
std::string shortfall(const SourceFacts& facts) {
  const double have = facts.held_seconds.value_or(0);
  const double declared = facts.duration_seconds.value_or(0);
  // A gap of up to 0.05 s can vanish in one decimal: 4.0 held of 4.03 declared would read "4.0 of
  // 4.0 s", so it takes the other wording.
  return declared > have + 0.05 ? one_decimal(have) + " of " + one_decimal(declared) + " s"
                                : "cut off after " + one_decimal(have) + " s";
}

}  // namespace

std::optional<double> unchanged_seconds(const std::optional<FileFacts>& facts) {
  if (!facts) return std::nullopt;
  // A file dated in the future gives a negative age, which judge() takes as not settled.
  return static_cast<double>(std::time(nullptr) - unix_seconds_of(facts->modified_ns));
}

// The first test that applies wins: an encrypted file that is also incomplete is reported as
// encrypted. Done, name_clash, name_taken and unreadable do not come from here, as the boxes
// cannot show them.
Verdict judge(const Mp4Reading& reading, std::optional<double> unchanged_seconds) {
  switch (reading.outcome) {
    case Mp4Reading::Outcome::not_a_video:
      // Without a movie box the file counts as unfinished however old it is; the age is weighed
      // only further down.
      return {reading.error == Mp4Error::no_movie_box ? PlannedAction::unfinished
                                                      : PlannedAction::not_a_video};
    case Mp4Reading::Outcome::unreadable:
      // Other read errors go on to the tests below, and the video is still captioned if none of
      // them applies.
      if (reading.error == Mp4Error::not_mp4) return {PlannedAction::not_a_video};
      break;
    case Mp4Reading::Outcome::read:
      break;
  }
  if (reading.encrypted) return {PlannedAction::encrypted};
  if (reading.ffmpeg_refuses) return {PlannedAction::ffmpeg_refuses};
  if (is_unfinished(reading.facts)) {
    // An incomplete file last written 7200 s ago is cut short, one written 60 s ago unfinished. An
    // unknown age counts as unfinished.
    const bool settled = unchanged_seconds && *unchanged_seconds >= kSettledSeconds;
    return {settled ? PlannedAction::cut_short : PlannedAction::unfinished};
  }
  return {caption_kind(reading), sound_kept(reading)};
}

std::string action_text(const Verdict& verdict) {
  std::string text = base_text(verdict.action);
  // The sound is mentioned only where a copy is made, since a failed or skipped video keeps none
  // either way.
  if (!makes_copy(verdict.action) || verdict.sound == SoundKept::all) return text;
  return text + (verdict.sound == SoundKept::none ? " (no sound)" : " (some sound)");
}

bool makes_copy(PlannedAction action) {
  // A new action that makes a copy must be added here, or fails() will count it as a failure.
  return action == PlannedAction::caption || action == PlannedAction::no_camera_data ||
         action == PlannedAction::ffmpeg_reads || action == PlannedAction::not_h264_hevc;
}

bool fails(PlannedAction action) {
  return !makes_copy(action) && action != PlannedAction::done;
}

std::optional<std::string> refusal(const std::string& name, const Verdict& verdict,
                                   const Mp4Reading& reading) {
  // Such a file can be judged unfinished, and would otherwise get the message about missing length
  // below.
  if (reading.outcome == Mp4Reading::Outcome::not_a_video) return std::nullopt;
  const SourceFacts& facts = reading.facts;
  switch (verdict.action) {
    case PlannedAction::encrypted:
      return "ERROR: " + name + " is encrypted (its picture cannot be read without the key)";
    case PlannedAction::ffmpeg_refuses:
      return "ERROR: " + name +
             " cannot be captioned: one of its tracks has an empty sample description, and "
             "FFmpeg will not open a file with one";
    case PlannedAction::unfinished:
      return "ERROR: " + name + " is not complete (" + shortfall(facts) +
             "); run again when it has finished copying";
    case PlannedAction::cut_short:
      return "ERROR: " + name + " is cut short (" + shortfall(facts) +
             "): the recording was not closed, or the file was cut";
    default:
      return std::nullopt;
  }
}

std::vector<std::string> caption_warnings(const std::string& name, const Mp4Reading& reading) {
  std::vector<std::string> warnings;
  const bool none_kept = sound_kept(reading) == SoundKept::none;
  for (std::size_t i = 0; i < reading.sound_problems.size(); ++i) {
    const std::string& problem = reading.sound_problems[i];
    if (problem.empty()) continue;
    // Tracks are numbered from 1 for the reader, while kept_sound() counts from 0. When no track
    // is kept, each bad one still gets its own warning.
    warnings.push_back(none_kept ? "WARNING: " + name + ": its sound could not be read (" +
                                       problem + "); the copy has no sound"
                                 : "WARNING: " + name + ": its sound track " +
                                       std::to_string(i + 1) + " could not be read (" + problem +
                                       "); the copy keeps the other sound");
  }
  if (reading.media_edits > 1) {
    warnings.push_back("WARNING: " + name + ": its edit list shows " +
                       std::to_string(reading.media_edits) +
                       " stretches of the video; the caption's clock follows the first");
  }
  return warnings;
}

std::optional<std::vector<std::size_t>> kept_sound(const Mp4Reading& reading) {
  // A single readable track, or none at all, needs no list. Two readable tracks do, and give 0 and
  // 1.
  if (sound_kept(reading) == SoundKept::all && reading.sound_problems.size() <= 1) {
    return std::nullopt;
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < reading.sound_problems.size(); ++i) {
    if (reading.sound_problems[i].empty()) kept.push_back(i);
  }
  // With the second of three tracks bad this is 0 and 2. An empty list means no sound is kept,
  // which differs from returning nothing.
  return kept;
}

}  // namespace marquill
