#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "metadata/mp4_reader.h"
#include "platform/file_facts.h"

// What a run does with a video, decided from its MP4 boxes alone, so that the dry run's word for
// a video is what a run then does with it.
namespace marquill {

enum class PlannedAction {
  caption,         // the MP4 reader found the camera record
  no_camera_data,  // captioned with the default caption: the MP4 boxes hold no record
  ffmpeg_reads,    // captioned; FFmpeg reads the record, as the boxes cannot be followed
  not_h264_hevc,   // captioned with the default caption: only H.264 and HEVC carry the record
  done,            // skipped: its copy is there, whole, made from the source as it is
  not_a_video,     // fails: no video track, or not an MP4 file at all
  unfinished,      // fails: the recording is still being written
  cut_short,       // fails: it holds less than it declares and has long stopped growing
  encrypted,       // fails: its picture cannot be read without the key
  ffmpeg_refuses,  // fails: FFmpeg will not open it (a track's sample description box is empty)
  name_clash,      // fails: another video's copy has the same name
  name_taken,  // fails: a link, a FIFO or a file this program did not make holds the copy's name
  unreadable,  // fails: the file cannot be opened
};

// How much of the source's sound a copy keeps: a sound track that FFmpeg can neither copy nor
// decode is left out, as it would otherwise fail the whole encode.
enum class SoundKept { all, some, none };

struct Verdict {
  PlannedAction action = PlannedAction::caption;
  SoundKept sound = SoundKept::all;

  bool operator==(const Verdict&) const = default;
};

// A recording that falls short of its length and has not been written for this long is not
// being copied any more.
inline constexpr double kSettledSeconds = 3600;

// How long ago the file with these facts was last written; nothing when they could not be read.
std::optional<double> unchanged_seconds(const std::optional<FileFacts>& facts);

// What a run does with a video whose boxes read so, last written unchanged_seconds ago (nothing
// when that is unknown).
Verdict judge(const Mp4Reading& reading, std::optional<double> unchanged_seconds);

// The action as the dry run's table says it: "caption", "caption (no sound)", "fail: encrypted".
std::string action_text(const Verdict& verdict);

// Whether a run would make a copy.
bool makes_copy(PlannedAction action);

// Whether a run ends with the video failed.
bool fails(PlannedAction action);

// The error a run logs for a video whose movie box makes it refuse the video before FFmpeg reads
// it (encrypted, refused by FFmpeg, unfinished, cut short), N being its name; nothing for any other
// verdict, and for a file without a movie box, which FFmpeg is asked about.
std::optional<std::string> refusal(const std::string& name, const Verdict& verdict,
                                   const Mp4Reading& reading);

// The warnings a run logs for a video it captions: the sound left out, and an edit list whose
// later stretches the clock does not follow.
std::vector<std::string> caption_warnings(const std::string& name, const Mp4Reading& reading);

// The sound streams (FFmpeg's audio stream numbers, from 0) a copy keeps; nothing when FFmpeg's
// own choice keeps all there is (one sound track at most, and a readable one).
std::optional<std::vector<std::size_t>> kept_sound(const Mp4Reading& reading);

}  // namespace marquill
