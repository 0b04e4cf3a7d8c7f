// Recordings as other writers make them: what the dry run says a run would do with each is what
// a run then does, and the copy shows the picture the dry run promised.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>

#include "run/dry_run.h"
#include "run/file_job.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::TempDir;

const std::string kKey = "00112233445566778899aabbccddeeff";

// Has FFmpeg write the clip again with these arguments between its input and its output.
void ffmpeg_rewrite(const fs::path& clip, const std::vector<std::string>& args) {
  const fs::path before = fs::path(clip).replace_extension(".before.mp4");
  fs::rename(clip, before);
  std::vector<std::string> argv = {testing::test_ffmpeg().string(), "-v", "error", "-i",
                                   before.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(clip.string());
  ASSERT_EQ(testing::run_program(argv), 0) << clip;
  fs::remove(before);
}

std::uint64_t field(const std::string& bytes, std::size_t at, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

void set_field(std::string& bytes, std::size_t at, std::size_t length, std::uint64_t value) {
  for (std::size_t i = length; i-- > 0; value >>= 8) bytes[at + i] = static_cast<char>(value);
}

// Where each box of that type has its type field, in file order. The clips are small and the
// types looked for are ones their media data and their file type box do not spell.
std::vector<std::size_t> types_at(const std::string& bytes, const std::string& type) {
  std::vector<std::size_t> found;
  for (std::size_t at = bytes.find(type); at != std::string::npos; at = bytes.find(type, at + 1)) {
    found.push_back(at);
  }
  return found;
}

// A few bytes of the file changed, where FFmpeg cannot write the case.
void patch(const fs::path& clip, const std::function<void(std::string&)>& change) {
  std::string bytes = testing::read_file(clip);
  change(bytes);
  testing::write_file(clip, bytes);
}

// The fragments say they are decoded from 10 s on, as a recording cut out of a longer one.
void fragments_from_ten_seconds(std::string& bytes) {
  const std::vector<std::size_t> scales = types_at(bytes, "mdhd");
  for (const std::size_t tfdt : types_at(bytes, "tfdt")) {
    const std::size_t tfhd = bytes.rfind("tfhd", tfdt);
    const std::uint64_t track = field(bytes, tfhd + 8, 4);
    const std::uint64_t timescale = field(bytes, scales.at(track - 1) + 16, 4);
    const std::size_t width = bytes[tfdt + 4] == 1 ? 8 : 4;
    set_field(bytes, tfdt + 8, width, field(bytes, tfdt + 8, width) + 10 * timescale);
  }
}

// The video track's duration as "unknown" (all ones) in its media header.
void unknown_video_duration(std::string& bytes) {
  set_field(bytes, types_at(bytes, "mdhd").at(0) + 20, 4, 0xFFFFFFFF);
}

// The video track's matrix mirrored left to right (a = -1).
void mirrored(std::string& bytes) {
  set_field(bytes, types_at(bytes, "tkhd").at(0) + 44, 4, 0xFFFF0000);
}

// A sample description and a track 854 pixels wide over a stream coded 864 wide and not cropped,
// as some phones write it.
void described_854_wide(std::string& bytes) {
  // The file type box names avc1 among its brands; the sample description comes after it.
  set_field(bytes, bytes.find("avc1", types_at(bytes, "stsd").at(0)) + 28, 2, 854);
  const std::size_t tkhd = types_at(bytes, "tkhd").at(0);
  const std::size_t end = tkhd - 4 + field(bytes, tkhd - 4, 4);
  set_field(bytes, end - 8, 4, 854u << 16);
}

// A float PCM sound description, which FFmpeg 5.1 does not know.
void float_pcm_sound(std::string& bytes) {
  bytes.replace(types_at(bytes, "fl32").at(0), 4, "fpcm");
}

void sound_without_description(std::string& bytes) {
  const std::size_t stsd = bytes.rfind("stsd", types_at(bytes, "mp4a").at(0));
  bytes.replace(stsd, 4, "free");
}

void second_sound_without_description(std::string& bytes) {
  const std::size_t stsd = bytes.rfind("stsd", types_at(bytes, "mp4a").at(1));
  bytes.replace(stsd, 4, "free");
}

// The empty edit before a second of video turned into an edit that shows its second half, so
// that the edit list shows the video twice: from 0.5 s, then from the start.
void shown_twice(std::string& bytes) {
  const std::size_t elst = types_at(bytes, "elst").at(0);
  const std::uint64_t timescale = field(bytes, types_at(bytes, "mdhd").at(0) + 16, 4);
  set_field(bytes, elst + 12, 4, 500);
  set_field(bytes, elst + 16, 4, timescale / 2);
  set_field(bytes, types_at(bytes, "mvhd").at(0) + 20, 4, 1500);
}

// The sound's sample description box left with no description in it.
void sound_descriptions_emptied(std::string& bytes) {
  const std::size_t stsd = bytes.rfind("stsd", types_at(bytes, "mp4a").at(0));
  set_field(bytes, stsd + 8, 4, 0);
}

// The media data gone after a movie box written first: tables of samples that are not there.
void tables_without_media(std::string& bytes) {
  const std::size_t moov = types_at(bytes, "moov").at(0);
  bytes.resize(moov - 4 + field(bytes, moov - 4, 4));
}

struct Recording {
  std::string name;
  std::vector<std::string> clip_args;    // for the clip tool
  std::vector<std::string> ffmpeg_args;  // FFmpeg writes it again with these, when any
  std::function<void(std::string&)> change{};
  std::chrono::hours untouched{0};  // since it was last written
  std::string action;               // what the dry run says and the run does
  std::string picture;              // the dry run's and the copy's, "-" when no copy is made
  int sound_streams = 0;            // the copy's
  std::string warning{};            // the one the dry run and the run give about the video
};

void PrintTo(const Recording& recording, std::ostream* out) {
  *out << recording.name;
}

std::vector<std::string> fragmented_with(std::vector<std::string> args) {
  args.insert(args.end(), {"-movflags", "frag_keyframe+empty_moov"});
  return args;
}

const std::vector<std::string> kCenc = {
    "-c", "copy", "-encryption_scheme", "cenc-aes-ctr", "-encryption_key", kKey, "-encryption_kid",
    kKey};
const std::vector<std::string> kAudio = {"--audio"};
const std::vector<std::string> kFragmented = fragmented_with({"-c", "copy"});
const std::vector<std::string> kTwoSounds = {"-map", "0:v", "-map", "0:a",
                                             "-map", "0:a", "-c",   "copy"};
const std::vector<std::string> kFaststart = {"-c", "copy", "-movflags", "+faststart"};
const std::string kNotH264 = "caption: no camera data (not H.264/HEVC)";

const std::vector<Recording> kRecordings = {
    {"Cenc", kAudio, kCenc, {}, {}, "fail: encrypted", "-"},
    {"CencFragmented", kAudio, fragmented_with(kCenc), {}, {}, "fail: encrypted", "-"},
    {"EmptyEditOfTenSeconds",
     kAudio,
     {"-c", "copy", "-output_ts_offset", "10"},
     {},
     {},
     "caption",
     "320x240",
     1},
    {"FragmentsFromTenSeconds",
     kAudio,
     kFragmented,
     fragments_from_ten_seconds,
     {},
     "caption",
     "320x240",
     1},
    // Without a record in the boxes FFmpeg reads the stream, and takes the unknown for a length.
    {"FragmentedUnknownTrackDuration",
     {"--audio", "--frames", "none"},
     kFragmented,
     unknown_video_duration,
     {},
     "caption: no camera data",
     "320x240",
     1},
    {"QuarterTurn",
     kAudio,
     {"-c", "copy", "-metadata:s:v", "rotate=90"},
     {},
     {},
     "caption",
     "240x320",
     1},
    {"QuarterTurnBack",
     kAudio,
     {"-c", "copy", "-metadata:s:v", "rotate=270"},
     {},
     {},
     "caption",
     "240x320",
     1},
    {"HalfTurn",
     kAudio,
     {"-c", "copy", "-metadata:s:v", "rotate=180"},
     {},
     {},
     "caption",
     "320x240",
     1},
    {"Mirrored", kAudio, {}, mirrored, {}, "caption", "320x240", 1},
    {"Described854OverCoded864",
     {"--size", "864x480"},
     {},
     described_854_wide,
     {},
     "caption",
     "854x480"},
    {"FloatPcmSound",
     kAudio,
     {"-c:v", "copy", "-c:a", "pcm_f32le", "-f", "mov"},
     float_pcm_sound,
     {},
     "caption (no sound)",
     "320x240",
     0,
     "WARNING: cam.mp4: its sound could not be read (FFmpeg does not know its format, fpcm); "
     "the copy has no sound"},
    {"SoundWithoutDescription",
     kAudio,
     {},
     sound_without_description,
     {},
     "caption (no sound)",
     "320x240",
     0,
     "WARNING: cam.mp4: its sound could not be read (it has no sample description); the copy "
     "has no sound"},
    {"SoundWithEmptyDescriptionBox",
     kAudio,
     {},
     sound_descriptions_emptied,
     {},
     "fail: FFmpeg cannot open it",
     "-"},
    {"TwoSoundTracks", kAudio, kTwoSounds, {}, {}, "caption", "320x240", 2},
    {"SecondSoundWithoutDescription",
     kAudio,
     kTwoSounds,
     second_sound_without_description,
     {},
     "caption (some sound)",
     "320x240",
     1,
     "WARNING: cam.mp4: its sound track 2 could not be read (it has no sample description); "
     "the copy keeps the other sound"},
    {"EditListShowingTheVideoTwice",
     {},
     {"-c", "copy", "-output_ts_offset", "10"},
     shown_twice,
     {},
     "caption",
     "320x240",
     0,
     "WARNING: cam.mp4: its edit list shows 2 stretches of the video; the caption's clock "
     "follows the first"},
    {"TablesWithoutMedia", kAudio, kFaststart, tables_without_media, {}, "fail: unfinished", "-"},
    {"TablesWithoutMediaForHours", kAudio, kFaststart, tables_without_media, std::chrono::hours(2),
     "fail: cut short", "-"},
    {"Vp9",
     kAudio,
     {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "copy"},
     {},
     {},
     kNotH264,
     "320x240",
     1},
    {"Mpeg4Part2", kAudio, {"-c:v", "mpeg4", "-c:a", "copy"}, {}, {}, kNotH264, "320x240", 1},
};

// What the dry run said, what the run did and what the copy shows.
struct Seen {
  std::string dry_action, dry_picture, dry_warnings, run_action, run_warnings, copy_picture;
  int copy_sound_streams = 0;
  bool operator==(const Seen&) const = default;
};

// The warnings about the video itself, one a line.
std::string warnings_about(const std::vector<std::string>& entries) {
  std::string warnings;
  for (const std::string& entry : entries) {
    if (entry.starts_with("WARNING: cam.mp4: ")) warnings += (warnings.empty() ? "" : "\n") + entry;
  }
  return warnings;
}

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << "{dry run: " << seen.dry_action << ", " << seen.dry_picture << ", warned '"
             << seen.dry_warnings << "'; run: " << seen.run_action << ", warned '"
             << seen.run_warnings << "'; copy: " << seen.copy_picture << ", "
             << seen.copy_sound_streams << " sound}";
}

std::string size_text(const std::optional<FrameSize>& size) {
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "-";
}

// The copy's picture and its number of sound streams, as FFmpeg's prober lists them.
std::pair<std::string, int> copy_streams(const fs::path& copy) {
  if (!fs::exists(copy)) return {"-", 0};
  const std::vector<unsigned char> out = testing::program_output(
      {(testing::test_ffmpeg().parent_path() / "ffprobe").string(), "-v", "error", "-show_entries",
       "stream=codec_type,width,height", "-of", "csv=p=0", copy.string()});
  std::istringstream lines(std::string(out.begin(), out.end()));
  std::pair<std::string, int> seen{"-", 0};
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("video,")) {
      seen.first = line.substr(6);
      seen.first[seen.first.find(',')] = 'x';
    }
    seen.second += line.starts_with("audio") ? 1 : 0;
  }
  return seen;
}

void make_recording(const Recording& recording, const fs::path& video) {
  std::vector<std::string> clip_args = {"--seconds", "1"};
  clip_args.insert(clip_args.end(), recording.clip_args.begin(), recording.clip_args.end());
  testing::make_clip(video, clip_args);
  if (!recording.ffmpeg_args.empty()) ffmpeg_rewrite(video, recording.ffmpeg_args);
  if (recording.change) patch(video, recording.change);
  const auto written = fs::file_time_type::clock::now() - recording.untouched;
  fs::last_write_time(video, written);
}

class Recordings : public ::testing::TestWithParam<Recording> {};

TEST_P(Recordings, DryRunSaysWhatTheRunDoesAndTheCopyShowsItsPicture) {
  const Recording& recording = GetParam();
  TempDir dir;
  const fs::path video = dir / "cam.mp4";
  make_recording(recording, video);
  if (HasFatalFailure()) return;
  CapturedLog captured;
  const VideoPlan plan = plan_video({video, std::nullopt, output_place(video)}, CopySize::quality);
  const JobSetup setup{.ffmpeg = testing::test_ffmpeg(),
                       .log = captured.target,
                       .fonts = find_caption_fonts({testing::kLiberation}, {})};
  const FileResult result = process(setup, video, output_place(video));
  const auto [copy_picture, copy_sound] = copy_streams(dir / "with_overlay" / "cam_overlay.mp4");
  // The picture of a video that is not captioned is no promise.
  const Seen seen{action_text(plan.verdict),
                  makes_copy(plan.verdict.action) ? size_text(plan.frame_size) : "-",
                  warnings_about(plan.warnings),
                  result.verdict ? action_text(*result.verdict) : "-",
                  warnings_about(captured.entries),
                  copy_picture,
                  copy_sound};
  const Seen expected{recording.action,       recording.picture, recording.warning,
                      recording.action,       recording.warning, recording.picture,
                      recording.sound_streams};
  EXPECT_EQ(seen, expected) << ::testing::PrintToString(captured.entries);
}

INSTANTIATE_TEST_SUITE_P(AsWrittenElsewhere, Recordings, ::testing::ValuesIn(kRecordings),
                         [](const ::testing::TestParamInfo<Recording>& info) {
                           return info.param.name;
                         });

// A recording that falls short of its length is still being copied until it has been left alone
// for an hour; after that it will not grow, and running again would not help.
TEST(ShortRecording, IsUnfinishedUntilItHasNotChangedForAnHourThenCutShort) {
  const struct {
    int minutes_untouched;
    std::string line;
  } cases[] = {
      {0,
       R"(ERROR: cam\.mp4 is not complete \(\d\.\d of 4\.0 s\); run again when it has finished copying)"},
      {59,
       R"(ERROR: cam\.mp4 is not complete \(\d\.\d of 4\.0 s\); run again when it has finished copying)"},
      {61,
       R"(ERROR: cam\.mp4 is cut short \(\d\.\d of 4\.0 s\): the recording was not closed, or the file was cut)"},
  };
  TempDir dir;
  const fs::path video = dir / "cam.mp4";
  testing::make_clip(video, {"--seconds", "4", "--keyint", "10"});
  ffmpeg_rewrite(video, {"-c", "copy", "-movflags", "+faststart"});
  const std::string whole = testing::read_file(video);
  testing::write_file(video, whole.substr(0, whole.size() / 2));
  for (const auto& c : cases) {
    const timespec written{time(nullptr) - 60 * c.minutes_untouched, 0};
    const timespec times[2] = {written, written};
    ASSERT_EQ(utimensat(AT_FDCWD, video.c_str(), times, 0), 0);
    CapturedLog captured;
    const JobSetup setup{.ffmpeg = testing::test_ffmpeg(), .log = captured.target};
    EXPECT_EQ(process(setup, video, output_place(video)).outcome, FileOutcome::failed);
    EXPECT_TRUE(std::any_of(
        captured.entries.begin(), captured.entries.end(),
        [&](const std::string& entry) { return std::regex_match(entry, std::regex(c.line)); }))
        << c.minutes_untouched << ::testing::PrintToString(captured.entries);
  }
}

}  // namespace
}  // namespace marquill
