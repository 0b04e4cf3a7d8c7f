#include "run/file_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/utf8_text.h"
#include "metadata/ffmpeg_extraction.h"
#include "metadata/mp4_reader.h"
#include "mp4/file_check.h"
#include "platform/files.h"
#include "platform/host_conventions.h"
#include "platform/output_file.h"
#include "run/batch.h"
#include "run/batch_run.h"
#include "run/claim_note.h"
#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::TempDir;

using testing::kLiberation;

std::string probe(const fs::path& video, const char* stream, const char* entry) {
  auto out = testing::program_output({(testing::test_ffmpeg().parent_path() / "ffprobe").string(),
                                      "-v", "error", "-select_streams", stream, "-count_packets",
                                      "-show_entries", entry, "-of", "csv=p=0", video.string()});
  std::string text(out.begin(), out.end());
  return text.substr(0, text.find('\n'));
}

std::string format_tag(const fs::path& video, const std::string& tag) {
  auto out = testing::program_output({(testing::test_ffmpeg().parent_path() / "ffprobe").string(),
                                      "-v", "error", "-show_entries", "format_tags=" + tag, "-of",
                                      "csv=p=0", video.string()});
  std::string text(out.begin(), out.end());
  return text.substr(0, text.find('\n'));
}

// Runs the real FFmpeg on a clip, writing the result over it.
void rewrite_clip(const fs::path& clip, const std::vector<std::string>& args) {
  fs::path source = clip;
  source += ".source.mp4";
  fs::rename(clip, source);
  std::vector<std::string> argv = {testing::test_ffmpeg().string(), "-v", "error", "-i",
                                   source.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(clip.string());
  ASSERT_EQ(testing::run_program(argv), 0);
  fs::remove(source);
}

std::vector<std::string> recorded_arguments(const fs::path& record) {
  std::ifstream in(record, std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

// A stand-in for a dialog program that writes its arguments, each ended by a zero byte.
fs::path recording_program(const TempDir& dir, const std::string& name) {
  testing::write_script(dir / name, "printf '%s\\0' \"$@\" > \"$0.args\"");
  return dir / name;
}

class FileJob : public ::testing::Test {
 protected:
  TempDir dir;
  CapturedLog captured;
  std::vector<double> clock{100.0, 112.34};
  JobSetup setup{.ffmpeg = testing::test_ffmpeg(),
                 .log = captured.target,
                 .fonts = find_caption_fonts({kLiberation}, {})};
  ProgressData progress;

  // The job's outcome, counted into the tallies as the batch counts it.
  FileOutcome job(const fs::path& video) {
    const FileResult result = process(setup, video, output_place(video));
    count(result, shown_path(video.filename()), progress);
    return result.outcome;
  }

  void SetUp() override {
    setup.seconds_now = [this] {
      double now = clock.front();
      if (clock.size() > 1) clock.erase(clock.begin());
      return now;
    };
  }

  bool logged_starting_with(std::string_view prefix) const {
    return std::any_of(captured.entries.begin(), captured.entries.end(),
                       [&](const std::string& e) { return e.starts_with(prefix); });
  }

  // Files left in the output folder, whatever their names.
  std::vector<std::string> output_folder_files(const fs::path& folder) const {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FileJob, CaptionedCopyKeepsEveryFrameAndTheAudio) {
  testing::make_clip(dir / "Cam1.mp4", {"--audio", "--name", "Dock 2", "--offset", "-5"});
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::success);

  const fs::path output = dir / "with_overlay" / "Cam1_overlay.mp4";
  EXPECT_EQ(output_folder_files(dir / "with_overlay"),
            (std::vector<std::string>{"Cam1_overlay.mp4", "captions.csv"}));
  EXPECT_EQ(probe(output, "v:0", "stream=nb_read_packets"),
            probe(dir / "Cam1.mp4", "v:0", "stream=nb_read_packets"));
  EXPECT_EQ(probe(output, "v:0", "stream=codec_name"), "h264");
  EXPECT_EQ(probe(output, "a:0", "stream=codec_name"), "aac");
  EXPECT_EQ(progress.success, 1);
  EXPECT_EQ(progress.failed + progress.skipped, 0);

  // The folder comes first now: the claim on the video lies in it.
  EXPECT_EQ(std::vector<std::string>(captured.entries.begin(), captured.entries.begin() + 4),
            (std::vector<std::string>{"Processing: Cam1.mp4",
                                      "Output directory: " + (dir / "with_overlay").string(),
                                      "Starting SEI extraction with debug logging...",
                                      "Using ffmpeg: " + setup.ffmpeg.string()}));
  EXPECT_TRUE(captured.has("Camera: Dock 2, Date: 11-14-2023, Time: 17:13:20, GMT Offset: -5"));
  EXPECT_TRUE(captured.has("Using font: " + kLiberation.string()));
  // FFmpeg reads the file the job opened, never the name again.
  EXPECT_TRUE(
      logged_starting_with("FFmpeg command: " + setup.ffmpeg.string() + " -i file:/dev/fd/"));
  EXPECT_TRUE(logged_starting_with("Video filter: drawtext=fontfile="));
  EXPECT_EQ(captured.entries.back(), "Created: Cam1_overlay.mp4 in with_overlay/ (took 12.3s)");
}

TEST_F(FileJob, CaptionValuesComeFromTheRecordOrTheDefaults) {
  // The metadata is read as in any run; the encode, which cannot change the values, is refused.
  testing::write_script(dir / "no-encode", "for a; do [ \"$a\" = -vf ] && exit 1; done; exec '" +
                                               testing::test_ffmpeg().string() + "' \"$@\"");
  setup.ffmpeg = dir / "no-encode";
  struct Case {
    std::vector<std::string> clip_args;
    std::string camera_line;
  };
  for (const Case& c :
       {Case{{"--name-hex", "", "--time", "1700000000"},
             "Camera: , Date: 11-14-2023, Time: 22:13:20, GMT Offset: 0"},
        Case{{"--frames", "none"},
             "Camera: NO CAMERA NAME, Date: Unknown Date, Time: 00:00:00, GMT Offset: 0"}}) {
    TempDir clip_dir;
    testing::make_clip(clip_dir / "v.mp4", c.clip_args);
    captured.entries.clear();
    job(clip_dir / "v.mp4");
    EXPECT_TRUE(captured.has(c.camera_line)) << c.camera_line;
  }
}

// Both kinds of writer, given the same field contents, in both codecs: the record the job reads
// from the boxes is exact, and the real FFmpeg's stream, where a file's boxes cannot be followed,
// gives the same. A raw writer's zero bytes stand unescaped in its unit, so a name's padding, a
// start time of 0, time bytes 00 00 01..03 and an offset byte of 0 used to end it.
class FileJobOfWriter : public FileJob,
                        public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {
};

TEST_P(FileJobOfWriter, EveryFieldGivesItsExactRecord) {
  const auto& [writer, codec] = GetParam();
  testing::write_script(dir / "no-encode", "for a; do [ \"$a\" = -vf ] && exit 1; done; exec '" +
                                               testing::test_ffmpeg().string() + "' \"$@\"");
  setup.ffmpeg = dir / "no-encode";
  struct Fields {
    std::vector<std::string> args;
    std::string camera_line;
  };
  const std::string long_name(30, 'L');  // two zero bytes of padding before the offset byte
  const Fields fields[] = {
      {{"--name", "Gate 4", "--offset", "-5"},
       "Camera: Gate 4, Date: 11-14-2023, Time: 17:13:20, GMT Offset: -5"},
      {{"--time", "0", "--offset", "0"},
       "Camera: CAM01, Date: 01-01-1970, Time: 00:00:00, GMT Offset: 0"},
      {{"--time", "1694564352"},  // time bytes 00 00 01 65
       "Camera: CAM01, Date: 09-13-2023, Time: 00:19:12, GMT Offset: 0"},
      {{"--time", "1694629888"},  // 00 00 02 65
       "Camera: CAM01, Date: 09-13-2023, Time: 18:31:28, GMT Offset: 0"},
      {{"--time", "1694695424", "--offset", "2"},  // 00 00 03 65
       "Camera: CAM01, Date: 09-14-2023, Time: 14:43:44, GMT Offset: 2"},
      // Padding 00 00, then the offset byte 03, and nothing after it: the bytes read the same
      // as an escaping writer's 00 00 03 before its offset.
      {{"--name", long_name, "--offset", "3", "--payload-length", "61"},
       "Camera: " + long_name + ", Date: 11-15-2023, Time: 01:13:20, GMT Offset: 3"},
  };
  for (const Fields& f : fields) {
    TempDir clip_dir;
    std::vector<std::string> args = {"--writer",  writer, "--codec", codec,
                                     "--seconds", "0.2",  "--size",  "64x64"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    testing::make_clip(clip_dir / "v.mp4", args);
    captured.entries.clear();
    job(clip_dir / "v.mp4");
    EXPECT_TRUE(captured.has(f.camera_line)) << f.camera_line << "\n"
                                             << ::testing::PrintToString(captured.entries);
    const Mp4Reading boxes = read_mp4_file(clip_dir / "v.mp4");
    ASSERT_TRUE(boxes.record) << f.camera_line;
    EXPECT_EQ(extract_through_ffmpeg({testing::test_ffmpeg(), captured.target}, clip_dir / "v.mp4")
                  .record,
              boxes.record)
        << f.camera_line;
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, FileJobOfWriter,
                         ::testing::Combine(::testing::Values("escaping", "raw"),
                                            ::testing::Values("h264", "hevc")),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param);
                         });

// Encoders bundle several messages into one SEI unit, and HEVC may carry it after the picture: the
// job reads the record from the boxes, and the real FFmpeg's stream gives the same.
TEST_F(FileJob, CameraMessageAfterOthersOrInASuffixUnitIsRead) {
  testing::write_script(dir / "no-encode", "for a; do [ \"$a\" = -vf ] && exit 1; done; exec '" +
                                               testing::test_ffmpeg().string() + "' \"$@\"");
  setup.ffmpeg = dir / "no-encode";
  const std::vector<std::vector<std::string>> layouts = {
      {"--packed"},
      {"--packed", "--codec", "hevc"},
      {"--packed", "--writer", "raw"},
      {"--suffix", "--codec", "hevc"},
      {"--suffix", "--codec", "hevc", "--writer", "raw", "--time", "0"},
  };
  for (const auto& layout : layouts) {
    TempDir clip_dir;
    std::vector<std::string> args = {"--seconds", "0.2", "--size", "64x64", "--name", "Yard"};
    args.insert(args.end(), layout.begin(), layout.end());
    testing::make_clip(clip_dir / "v.mp4", args);
    captured.entries.clear();
    job(clip_dir / "v.mp4");
    const bool zero = std::find(layout.begin(), layout.end(), "--time") != layout.end();
    EXPECT_TRUE(captured.has(zero
                                 ? "Camera: Yard, Date: 01-01-1970, Time: 00:00:00, GMT Offset: 0"
                                 : "Camera: Yard, Date: 11-14-2023, Time: 22:13:20, GMT Offset: 0"))
        << ::testing::PrintToString(layout) << ::testing::PrintToString(captured.entries);
    const Mp4Reading boxes = read_mp4_file(clip_dir / "v.mp4");
    ASSERT_TRUE(boxes.record) << ::testing::PrintToString(layout);
    EXPECT_EQ(extract_through_ffmpeg({testing::test_ffmpeg(), captured.target}, clip_dir / "v.mp4")
                  .record,
              boxes.record)
        << ::testing::PrintToString(layout);
  }
}

TEST_F(FileJob, CaptionOfDefaultsOrAnOffsetNoZoneHasIsWarnedAbout) {
  testing::make_clip(dir / "none.mp4", {"--frames", "none", "--seconds", "0.2", "--size", "64x64"});
  testing::make_clip(dir / "far.mp4", {"--offset", "-13", "--seconds", "0.2", "--size", "64x64"});
  testing::make_clip(dir / "near.mp4", {"--offset", "14", "--seconds", "0.2", "--size", "64x64"});
  ASSERT_EQ(job(dir / "none.mp4"), FileOutcome::success);
  ASSERT_EQ(job(dir / "far.mp4"), FileOutcome::success);
  ASSERT_EQ(job(dir / "near.mp4"), FileOutcome::success);
  EXPECT_TRUE(captured.has(
      "WARNING: No camera metadata found in none.mp4; the caption shows the defaults"));
  EXPECT_TRUE(
      captured.has("WARNING: far.mp4 gives a GMT offset of -13 hours, which no time zone "
                   "has; the caption uses it as given"));
  EXPECT_TRUE(captured.has("Camera: CAM01, Date: 11-14-2023, Time: 09:13:20, GMT Offset: -13"));
  EXPECT_EQ(std::count_if(captured.entries.begin(), captured.entries.end(),
                          [](const std::string& e) { return e.starts_with("WARNING"); }),
            2);
  EXPECT_EQ(progress.without_camera_data, std::vector<std::string>{"none.mp4"});
}

TEST_F(FileJob, CopyKeepsTheSourcesMetadataAndSaysWhenItWasFilmed) {
  struct Case {
    std::vector<std::string> clip_args;
    std::string creation_time;
  };
  for (const Case& c :
       {Case{{"--time", "1700000000", "--offset", "-5"}, "2023-11-14T22:13:20.000000Z"},
        // Without a record the source's own creation time stands.
        Case{{"--frames", "none"}, "2020-05-06T07:08:09.000000Z"}}) {
    TempDir clip_dir;
    const fs::path clip = clip_dir / "v.mp4";
    testing::make_clip(clip, c.clip_args);
    rewrite_clip(clip, {"-c", "copy", "-metadata", "title=North gate", "-metadata",
                        "creation_time=2020-05-06T07:08:09Z"});
    ASSERT_EQ(job(clip), FileOutcome::success);
    const fs::path copy = clip_dir / "with_overlay" / "v_overlay.mp4";
    EXPECT_EQ(format_tag(copy, "creation_time"), c.creation_time);
    EXPECT_EQ(format_tag(copy, "title"), "North gate");
  }
}

// The bytes of a file's video packets, as FFmpeg counts them.
std::uint64_t video_bytes(const fs::path& video) {
  auto out = testing::program_output({(testing::test_ffmpeg().parent_path() / "ffprobe").string(),
                                      "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=size", "-of", "csv=p=0", video.string()});
  std::istringstream lines(std::string(out.begin(), out.end()));
  std::uint64_t total = 0;
  for (std::string line; std::getline(lines, line);) total += std::stoull(line);
  return total;
}

// Sources as a camera encodes them, tighter than the copy's fast encode: single-pass CBR, no
// B-frames. Their copies keep within the sources' own video size, the sound copied as it is.
TEST_F(FileJob, CopyNoBiggerThanItsSourceWhenAsked) {
  setup.size = CopySize::source;
  for (const int kilobits : {150, 400}) {
    SCOPED_TRACE(std::to_string(kilobits) + " kbit/s");
    const fs::path video = dir / ("cam" + std::to_string(kilobits) + ".mp4");
    testing::make_clip(video, {"--noise", "30", "--audio", "--seconds", "3"});
    const std::string rate = std::to_string(kilobits) + "k";
    rewrite_clip(
        video, {"-c:v", "libx264", "-preset", "medium", "-b:v", rate, "-maxrate", rate, "-bufsize",
                rate, "-x264-params", "nal-hrd=cbr", "-g", "50", "-bf", "0", "-c:a", "copy"});
    captured.entries.clear();
    ASSERT_EQ(job(video), FileOutcome::success);
    const fs::path copy = output_place(video).file;
    EXPECT_LE(static_cast<double>(video_bytes(copy)),
              1.02 * static_cast<double>(video_bytes(video)));
    EXPECT_EQ(probe(copy, "a:0", "stream=codec_name"), "aac");
    EXPECT_TRUE(logged_starting_with("  Video bit rate capped at "));
    const std::string table = testing::read_file(output_place(video).folder / "captions.csv");
    EXPECT_NE(table.find(",size,encoder\r\n"), std::string::npos) << table;
    EXPECT_NE(table.find(",source,libx264\r\n"), std::string::npos) << table;
  }
  // An MPEG-TS recording under an .mp4 name: FFmpeg reads it, and its listing gives no rate.
  const fs::path ts = dir / "ts" / "cam.mp4";
  fs::create_directories(ts.parent_path());
  fs::copy_file(dir / "cam150.mp4", ts);
  rewrite_clip(ts, {"-c", "copy", "-f", "mpegts"});
  captured.entries.clear();
  ASSERT_EQ(job(ts), FileOutcome::success);
  EXPECT_TRUE(
      captured.has("WARNING: The video bit rate of cam.mp4 is not known; its copy is made "
                   "at the default quality and may be larger than its source"));
  EXPECT_NE(
      testing::read_file(output_place(ts).folder / "captions.csv").find(",default,libx264\r\n"),
      std::string::npos);
  // At the default quality the first of them comes out larger: the cap is what kept it small.
  setup.size = CopySize::quality;
  const fs::path again = dir / "again" / "cam150.mp4";
  fs::create_directories(again.parent_path());
  fs::copy_file(dir / "cam150.mp4", again);
  ASSERT_EQ(job(again), FileOutcome::success);
  EXPECT_GT(static_cast<double>(video_bytes(output_place(again).file)),
            1.02 * static_cast<double>(video_bytes(again)));
  EXPECT_NE(
      testing::read_file(output_place(again).folder / "captions.csv").find(",default,libx264\r\n"),
      std::string::npos);
}

TEST_F(FileJob, AudioThatMp4CannotCarryIsEncodedToAac) {
  // Cameras write G.711 into files of the QuickTime kind, which FFmpeg reads whatever their name.
  testing::make_clip(dir / "Cam1.mp4", {"--audio"});
  rewrite_clip(dir / "Cam1.mp4", {"-c:v", "copy", "-c:a", "pcm_alaw", "-f", "mov"});
  ASSERT_EQ(probe(dir / "Cam1.mp4", "a:0", "stream=codec_name"), "pcm_alaw");

  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::success);
  const fs::path copy = dir / "with_overlay" / "Cam1_overlay.mp4";
  EXPECT_EQ(probe(copy, "a:0", "stream=codec_name"), "aac");
  EXPECT_TRUE(captured.has("Audio pcm_alaw cannot be copied into MP4, encoding it to AAC"));
  EXPECT_FALSE(captured.has("FFmpeg error (full output):")) << "decided before the encode";
}

// What many cameras record now (10-bit HEVC, 4:2:2) would otherwise give H.264 High 10 or High
// 4:2:2 copies that most players cannot decode. The ultrafast preset makes the 8-bit 4:2:0 copy
// Constrained Baseline, which every decoder takes.
TEST_F(FileJob, CopyIsEightBitFourTwoZeroWhateverTheSource) {
  struct Case {
    std::vector<std::string> encode;
    const char* logged;  // nothing when the source plays everywhere already
  };
  const Case cases[] = {
      {{"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error"},
       "Video is 10-bit 4:2:0, encoding it as 8-bit 4:2:0 so that every player can play the copy"},
      {{"-c:v", "libx264", "-pix_fmt", "yuv422p"},
       "Video is 8-bit 4:2:2, encoding it as 8-bit 4:2:0 so that every player can play the copy"},
      {{"-c:v", "copy"}, nullptr},
  };
  for (const Case& c : cases) {
    TempDir clip_dir;
    const fs::path clip = clip_dir / "v.mp4";
    testing::make_clip(clip, {"--seconds", "1"});
    rewrite_clip(clip, c.encode);
    captured.entries.clear();
    ASSERT_EQ(job(clip), FileOutcome::success) << c.encode[1];
    const fs::path copy = clip_dir / "with_overlay" / "v_overlay.mp4";
    EXPECT_EQ(probe(copy, "v:0", "stream=profile,pix_fmt,nb_read_packets"),
              "Constrained Baseline,yuv420p,25")
        << c.encode[1];
    const bool said = logged_starting_with("Video is ");
    EXPECT_EQ(said, c.logged != nullptr) << c.encode[1];
    if (c.logged) {
      EXPECT_TRUE(captured.has(c.logged)) << c.encode[1];
    }
  }
}

// FFmpeg lists the source under its name, so a name may hold what its listing is made of.
TEST_F(FileJob, NamesWithLineBreaksAreCaptioned) {
  for (const char* name : {"two\nlines.mp4", "x':\nStream mapping:\n.mp4", "cr\r\n.mp4"}) {
    testing::make_clip(dir / name, {"--seconds", "1", "--audio"});
    captured.entries.clear();
    EXPECT_EQ(job(dir / name), FileOutcome::success) << name;
    EXPECT_FALSE(logged_starting_with("ERROR: ")) << name;
  }
}

TEST_F(FileJob, SourceWithoutVideoFailsAndLeavesNothing) {
  testing::make_clip(dir / "Cam1.mp4", {"--audio"});
  rewrite_clip(dir / "Cam1.mp4", {"-vn", "-c:a", "copy"});
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::failed);
  EXPECT_EQ(captured.entries.back(), "ERROR: Cam1.mp4 has no video stream");
  EXPECT_FALSE(fs::exists(dir / "with_overlay"));
  EXPECT_EQ(progress.failed, 1);
  EXPECT_EQ(progress.success + progress.skipped, 0);
}

// A folder of files that are plainly not videos costs no FFmpeg start: audio-only files, and
// recordings cut off before their movie box was written.
TEST_F(FileJob, FilesThatAreNotVideosFailWithoutStartingFfmpeg) {
  testing::make_clip(dir / "audio.mp4", {"--audio"});
  rewrite_clip(dir / "audio.mp4", {"-vn", "-c:a", "copy"});
  const std::string cut(
      "\0\0\0\x10"
      "ftypisom\0\0\0\0"
      "\0\0\0\x10"
      "mdat01234567",
      32);
  testing::write_script(dir / "ffmpeg", "echo >> '" + (dir / "starts").string() + "'\nexit 1");
  setup.ffmpeg = dir / "ffmpeg";
  fs::create_directory(dir / "folder");
  for (int i = 0; i < 200; ++i) {
    const fs::path file = dir / "folder" / ("clip" + std::to_string(i) + ".mp4");
    if (i % 2 == 0) {
      fs::copy_file(dir / "audio.mp4", file);
    } else {
      std::ofstream(file, std::ios::binary) << cut;
    }
    EXPECT_EQ(job(file), FileOutcome::failed) << file;
  }
  EXPECT_EQ(progress.failed, 200);
  EXPECT_FALSE(fs::exists(dir / "starts"));
  EXPECT_TRUE(captured.has("ERROR: clip0.mp4 has no video stream"));
  EXPECT_TRUE(captured.has(
      "ERROR: clip1.mp4: no movie box: the recording looks unfinished (cut off before the "
      "camera closed it?)"));
  EXPECT_FALSE(fs::exists(dir / "folder" / "with_overlay"));
}

// A text file named like a video gets FFmpeg's one look, which finds no video, and nothing more:
// no encode and no word of camera metadata.
TEST_F(FileJob, TextFileNamedLikeAVideoFailsAfterOneFfmpegStart) {
  std::ofstream(dir / "notes.mp4") << "a shopping list, not a video\n";
  testing::write_script(dir / "ffmpeg", "echo >> '" + (dir / "starts").string() + "'\nexec '" +
                                            testing::test_ffmpeg().string() + "' \"$@\"");
  setup.ffmpeg = dir / "ffmpeg";
  EXPECT_EQ(job(dir / "notes.mp4"), FileOutcome::failed);
  EXPECT_EQ(testing::read_file(dir / "starts"), "\n");
  EXPECT_EQ(captured.entries.back(), "ERROR: notes.mp4: FFmpeg cannot read it as a video");
  EXPECT_FALSE(logged_starting_with("WARNING: No camera metadata"));
  EXPECT_FALSE(fs::exists(dir / "with_overlay"));
}

TEST_F(FileJob, ExistingCopyIsSkippedWithoutRunningAnything) {
  struct Case {
    char separator;
    std::string shown;
  };
  for (const Case& c :
       {Case{'/', "with_overlay/Cam1_overlay.mp4"}, Case{'\\', "with_overlay\\Cam1_overlay.mp4"}}) {
    TempDir video_dir;
    fs::create_directories(video_dir / "with_overlay");
    std::ofstream(video_dir / "Cam1.mp4") << "source";
    testing::make_clip(video_dir / "with_overlay" / "Cam1_overlay.mp4", {"--seconds", "1"});
    setup.separator = c.separator;
    setup.ffmpeg = video_dir / "no-ffmpeg";
    captured.entries.clear();
    progress = {};
    EXPECT_EQ(job(video_dir / "Cam1.mp4"), FileOutcome::skipped);
    EXPECT_EQ(captured.entries, (std::vector<std::string>{
                                    "Processing: Cam1.mp4",
                                    "Skipping Cam1.mp4 - overlay already exists at " + c.shown}));
    EXPECT_EQ(progress.skipped, 1);
    EXPECT_EQ(progress.skipped_files, std::vector<std::string>{"Cam1.mp4"});
  }
}

TEST_F(FileJob, FailedEncodeLogsFfmpegsErrorsAndLeavesNoCopy) {
  // The real FFmpeg throughout, whose encode is given a file it cannot read.
  testing::make_clip(dir / "Cam1.mp4", {"--seconds", "1", "--frames", "none"});
  std::ofstream(dir / "broken.mp4") << "not a video at all";
  testing::write_script(
      dir / "ffmpeg", "case \"$*\" in *' -vf '*) exec '" + testing::test_ffmpeg().string() +
                          "' -i '" + (dir / "broken.mp4").string() + "' -f null -;; esac\nexec '" +
                          testing::test_ffmpeg().string() + "' \"$@\"");
  setup.ffmpeg = dir / "ffmpeg";
  for (int run = 1; run <= 2; ++run) {
    captured.entries.clear();
    EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::failed) << run;
    EXPECT_EQ(progress.failed, run);
    EXPECT_TRUE(output_folder_files(dir / "with_overlay").empty());
  }
  EXPECT_TRUE(
      captured.has("Camera: NO CAMERA NAME, Date: Unknown Date, Time: 00:00:00, GMT Offset: 0"));
  long heading = captured.index_of("FFmpeg error (full output):");
  ASSERT_GE(heading, 0);
  ASSERT_EQ(static_cast<std::size_t>(heading) + 2, captured.entries.size());
  const std::string& errors = captured.entries.back();
  EXPECT_NE(errors.find("Invalid data found when processing input"), std::string::npos) << errors;
  EXPECT_NE(errors.find('\n'), std::string::npos) << "the whole output, in one entry";
}

// A long encode's warnings could make FFmpeg's error output grow without limit; its end, where
// the error is, is what the log keeps.
TEST_F(FileJob, FailedEncodeLogsTheLastPartOfALongErrorOutput) {
  testing::write_script(dir / "ffmpeg",
                        "case \"$*\" in *' -vf '*) yes 'warning: frame dropped' | head -c 1000000 "
                        ">&2; echo 'Conversion failed at the end' >&2; exit 1;; esac\nexit 1");
  setup.ffmpeg = dir / "ffmpeg";
  testing::make_clip(dir / "Cam1.mp4", {"--seconds", "1"});
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::failed);
  const std::string& errors = captured.entries.back();
  EXPECT_LE(errors.size(), 64u * 1024 + 100);
  EXPECT_TRUE(errors.starts_with("[... the output before its last 64 KiB is left out ...]\n"));
  EXPECT_TRUE(errors.ends_with("Conversion failed at the end\n"))
      << errors.substr(errors.size() - 100);
}

TEST_F(FileJob, InterruptedEncodeLeavesNothingUnderTheOutputName) {
  // A stand-in that fails the probes, then writes part of the copy and dies as if killed.
  testing::write_script(dir / "ffmpeg",
                        "for last; do :; done\n"
                        "case \"$*\" in *' -vf '*) printf 'half a video' > \"${last#file:}\"; "
                        "kill -KILL $$;; esac\nexit 1");
  setup.ffmpeg = dir / "ffmpeg";
  std::ofstream(dir / "Cam1.mp4") << "source";
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::failed);
  EXPECT_TRUE(output_folder_files(dir / "with_overlay").empty());
  EXPECT_EQ(progress.failed, 1);
}

// What FFmpeg leaves after exiting 0 is checked before it counts: FFmpeg 5.1 exits 0 when only
// its trailer could not be written (a full disk), which leaves a file without its moov box.
TEST_F(FileJob, CopyThatIsNotWholeFailsAlthoughFfmpegSucceeded) {
  // The reader finds the record, so the stand-in is started only for the encode.
  testing::make_clip(dir / "Cam1.mp4", {"--seconds", "1"});
  const struct {
    std::string writes;
    std::string error_line;
  } cases[] = {
      {"printf 'not an mp4' > \"${last#file:}\"",
       "ERROR: The copy of Cam1.mp4 is not whole (box sizes do not add up to the file's length); "
       "nothing was kept"},
      {"printf '\\000\\000\\000\\010ftyp' > \"${last#file:}\"; "
       "echo '[mp4 @ 0x1] Error writing trailer: No space left on device' >&2",
       "ERROR: FFmpeg could not write Cam1_overlay.mp4: [mp4 @ 0x1] Error writing trailer: No "
       "space left on device"},
  };
  for (const auto& c : cases) {
    testing::write_script(dir / "ffmpeg", "for last; do :; done\ncase \"$*\" in *' -vf '*) " +
                                              c.writes + ";; esac\nexit 0");
    setup.ffmpeg = dir / "ffmpeg";
    captured.entries.clear();
    EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::failed);
    EXPECT_TRUE(captured.has(c.error_line)) << c.error_line;
    EXPECT_TRUE(output_folder_files(dir / "with_overlay").empty());
  }
}

// Links planted where a copy might be written lead nowhere: FFmpeg writes into a file the job
// created itself, and the output folder must be a folder of its own.
TEST_F(FileJob, PlantedLinksAreNeverWrittenThrough) {
  testing::make_clip(dir / "Cam1.mp4", {"--seconds", "1"});
  std::ofstream(dir / "victim.txt") << "keep me";
  const std::string source = testing::read_file(dir / "Cam1.mp4");
  fs::create_directories(dir / "with_overlay");
  fs::create_symlink(dir / "Cam1.mp4", dir / "with_overlay" / "Cam1_overlay.mp4.part");
  fs::create_symlink(dir / "victim.txt", dir / "with_overlay" / ".Cam1.lck");
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::success);
  EXPECT_EQ(testing::read_file(dir / "Cam1.mp4"), source);
  EXPECT_EQ(testing::read_file(dir / "victim.txt"), "keep me");

  TempDir other;
  testing::make_clip(other / "Cam2.mp4", {"--seconds", "1"});
  fs::create_directories(other / "elsewhere");
  fs::create_directory_symlink(other / "elsewhere", other / "with_overlay");
  captured.entries.clear();
  EXPECT_EQ(job(other / "Cam2.mp4"), FileOutcome::failed);
  EXPECT_TRUE(fs::is_empty(other / "elsewhere"));
  EXPECT_TRUE(logged_starting_with("ERROR: " + (other / "with_overlay").string() +
                                   " is not a folder of its own"));
}

// The job's own files must fit wherever the copy's name fits; a copy's name that cannot fit is
// said plainly.
TEST_F(FileJob, LongNamesFitOrAreRefusedPlainly) {
  const std::string fits(245 - 4, 'a');
  testing::make_clip(dir / (fits + ".mp4"), {"--seconds", "1"});
  EXPECT_EQ(job(dir / (fits + ".mp4")), FileOutcome::success);
  EXPECT_TRUE(fs::exists(dir / "with_overlay" / (fits + "_overlay.mp4")));

  const std::string too_long(250 - 4, 'b');
  fs::copy_file(dir / (fits + ".mp4"), dir / (too_long + ".mp4"));
  captured.entries.clear();
  EXPECT_EQ(job(dir / (too_long + ".mp4")), FileOutcome::failed);
  EXPECT_EQ(captured.entries.back(), "ERROR: Cannot caption " + too_long +
                                         ".mp4: the name of its "
                                         "copy, " +
                                         too_long +
                                         "_overlay.mp4, would be longer than the "
                                         "file system allows");
  EXPECT_EQ(progress.failed, 1);
}

// Only a whole video at the copy's name makes a video done. A broken file there is replaced by a
// whole new copy; a link there, or a name that cannot fit, fails before any encode.
TEST_F(FileJob, WhatSitsAtTheCopysNameDecidesBeforeAnyEncode) {
  testing::make_clip(dir / "whole.mp4", {"--seconds", "1"});
  const std::string whole = testing::read_file(dir / "whole.mp4");
  const struct {
    const char* name;
    std::string content;  // what lies at the copy's name; "->" makes a dangling link
    FileOutcome outcome;
    std::string line;
  } cases[] = {
      {"empty", "", FileOutcome::success,
       "WARNING: Cam1_overlay.mp4 is not a whole video; captioning again"},
      {"cut off", whole.substr(0, whole.size() / 2), FileOutcome::success,
       "WARNING: Cam1_overlay.mp4 is not a whole video; captioning again"},
      {"dangling link", "->", FileOutcome::failed, "is a link; nothing is written there"},
  };
  for (const auto& c : cases) {
    TempDir videos;
    fs::copy_file(dir / "whole.mp4", videos / "Cam1.mp4");
    fs::create_directories(videos / "with_overlay");
    const fs::path copy = videos / "with_overlay" / "Cam1_overlay.mp4";
    if (c.content == "->") {
      fs::create_symlink(videos / "nowhere", copy);
      setup.ffmpeg = videos / "no-ffmpeg";  // nothing may run
    } else {
      std::ofstream(copy, std::ios::binary) << c.content;
      setup.ffmpeg = testing::test_ffmpeg();
    }
    captured.entries.clear();
    EXPECT_EQ(job(videos / "Cam1.mp4"), c.outcome) << c.name;
    EXPECT_TRUE(std::any_of(captured.entries.begin(), captured.entries.end(),
                            [&](const std::string& e) { return e.find(c.line) != e.npos; }))
        << c.name;
    if (c.outcome == FileOutcome::success) {
      EXPECT_TRUE(check_mp4_file(copy).whole()) << c.name;
      EXPECT_EQ(output_folder_files(videos / "with_overlay"),
                (std::vector<std::string>{"Cam1_overlay.mp4", "captions.csv"}));
    } else {
      EXPECT_TRUE(fs::is_symlink(copy)) << c.name;
      EXPECT_FALSE(fs::exists(videos / "nowhere")) << c.name;
    }
  }

  // A 252-byte name gives a 260-byte copy's name, more than usual file systems take.
  TempDir fresh;
  const std::string long_stem(248, 'c');
  fs::copy_file(dir / "whole.mp4", fresh / (long_stem + ".mp4"));
  setup.ffmpeg = fresh / "no-ffmpeg";
  captured.entries.clear();
  EXPECT_EQ(job(fresh / (long_stem + ".mp4")), FileOutcome::failed);
  EXPECT_TRUE(logged_starting_with("ERROR: Cannot caption " + long_stem + ".mp4: the name of"));
  EXPECT_FALSE(fs::exists(fresh / "with_overlay"));
  EXPECT_FALSE(logged_starting_with("Using ffmpeg"));
}

// The source's own comment stays, with what the copy records of the source on a line after it,
// as FFmpeg reads the copy back.
TEST_F(FileJob, SourcesOwnCommentIsKeptInTheCopy) {
  testing::make_clip(dir / "Cam1.mp4", {"--seconds", "1"});
  rewrite_clip(dir / "Cam1.mp4", {"-c", "copy", "-metadata", "comment=Dock north\nbay 4"});
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::success);
  const auto out = testing::program_output(
      {(testing::test_ffmpeg().parent_path() / "ffprobe").string(), "-v", "error", "-show_entries",
       "format_tags=comment", "-of", "default=nw=1:nk=1",
       (dir / "with_overlay" / "Cam1_overlay.mp4").string()});
  const std::string comment(out.begin(), out.end());
  EXPECT_TRUE(std::regex_match(
      comment, std::regex("Dock north\nbay 4\nmarquill-source size=\\d+ digest=[0-9a-f]{16} "
                          "made=\\d+ start=1700000000 camera=[0-9a-f]+\n")))
      << comment;
}

// A private recording stays private in its copy; the job's own files are private whatever the
// source.
TEST_F(FileJob, CopyIsReadableOnlyByWhoeverMayReadTheSource) {
  testing::make_clip(dir / "Cam1.mp4", {"--seconds", "1"});
  testing::make_clip(dir / "Cam2.mp4", {"--seconds", "1"});
  fs::permissions(dir / "Cam1.mp4", fs::perms(0600));
  fs::permissions(dir / "Cam2.mp4", fs::perms(0644));
  const mode_t old_mask = ::umask(022);
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::success);
  EXPECT_EQ(job(dir / "Cam2.mp4"), FileOutcome::success);
  ::umask(old_mask);
  EXPECT_EQ(fs::status(dir / "with_overlay" / "Cam1_overlay.mp4").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir / "with_overlay" / "Cam2_overlay.mp4").permissions(), fs::perms(0644));
}

// A run that died mid-encode left its temporary copy and its lock file; the run that claims the
// video next clears both, and only for that video.
TEST_F(FileJob, LeftoversOfARunThatDiedGoWithTheNextClaim) {
  testing::make_clip(dir / "Cam1.mp4", {"--seconds", "1"});
  fs::create_directories(dir / "with_overlay");
  for (const char* name : {".Cam1~k3x9q0", ".Cam1.lck", ".Cam1~x~k3x9q0", ".Cam2~k3x9q0"}) {
    std::ofstream(dir / "with_overlay" / name) << "partial";
  }
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::success);
  // ".Cam1~x~k3x9q0" is a temporary copy of a video named "Cam1~x".
  EXPECT_EQ(output_folder_files(dir / "with_overlay"),
            (std::vector<std::string>{".Cam1~x~k3x9q0", ".Cam2~k3x9q0", "Cam1_overlay.mp4",
                                      "captions.csv"}));
  EXPECT_TRUE(captured.has("  Removed .Cam1~k3x9q0, left by a run that ended early"));
}

// Where each top-level box of a file starts.
std::vector<std::size_t> box_starts(const std::string& file, const std::string& type) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 8 <= file.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(file[at + i]); };
    const std::size_t size =
        (std::size_t{byte(0)} << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    if (file.compare(at + 4, 4, type) == 0) starts.push_back(at);
    if (size < 8) break;
    at += size;
  }
  return starts;
}

double copy_seconds(const fs::path& videos) {
  return check_mp4_file(videos / "with_overlay" / "Cam1_overlay.mp4").duration_seconds.value_or(0);
}

// A camera's upload or a copy from a card still running, cut at 30 %: its copy would be short
// and count as done for good. No copy is made until the recording is whole.
TEST_F(FileJob, UnfinishedRecordingIsNotCaptionedUntilItIsWhole) {
  const struct {
    const char* layout;
    std::vector<std::string> movflags;
    std::string error;
  } cases[] = {
      {"faststart", {"-movflags", "+faststart"}, "ERROR: Cam1.mp4 is not complete (1."},
      // Its length is nowhere in the file: FFmpeg's guess at it is no length to hold it to.
      {"fragmented",
       {"-movflags", "frag_keyframe+empty_moov"},
       "ERROR: Cam1.mp4 is not complete (cut off after 1."},
      {"moov last", {}, "ERROR: Cam1.mp4: no movie box: the recording looks unfinished"},
  };
  for (const auto& c : cases) {
    TempDir videos;
    testing::make_clip(videos / "full.mp4", {"--seconds", "4", "--keyint", "10"});
    std::vector<std::string> args = {"-c", "copy"};
    args.insert(args.end(), c.movflags.begin(), c.movflags.end());
    rewrite_clip(videos / "full.mp4", args);
    const std::string full = testing::read_file(videos / "full.mp4");
    testing::write_file(videos / "Cam1.mp4", full.substr(0, full.size() * 3 / 10));
    captured.entries.clear();
    EXPECT_EQ(job(videos / "Cam1.mp4"), FileOutcome::failed) << c.layout;
    EXPECT_TRUE(logged_starting_with(c.error))
        << c.layout << ::testing::PrintToString(captured.entries);
    EXPECT_FALSE(logged_starting_with("FFmpeg command:")) << c.layout;
    EXPECT_FALSE(fs::exists(videos / "with_overlay")) << c.layout;

    testing::write_file(videos / "Cam1.mp4", full);
    EXPECT_EQ(job(videos / "Cam1.mp4"), FileOutcome::success) << c.layout;
    EXPECT_NEAR(copy_seconds(videos.path()), 4.0, 0.2) << c.layout;
  }
}

// A fragmented upload paused just after a whole fragment looks like a short recording; its copy
// records the state of the source it was made from, so once the upload completes, the next run
// makes the copy again, and the one after that skips it.
TEST_F(FileJob, CopyOfAnOlderStateOfTheSourceIsMadeAgain) {
  testing::make_clip(dir / "full.mp4", {"--seconds", "4", "--keyint", "10"});
  rewrite_clip(dir / "full.mp4", {"-c", "copy", "-movflags", "frag_keyframe+empty_moov"});
  const std::string full = testing::read_file(dir / "full.mp4");
  const std::vector<std::size_t> fragments = box_starts(full, "moof");
  ASSERT_GT(fragments.size(), 4u);
  testing::write_file(dir / "Cam1.mp4", full.substr(0, fragments[fragments.size() * 3 / 10]));
  ASSERT_EQ(job(dir / "Cam1.mp4"), FileOutcome::success);
  EXPECT_LT(copy_seconds(dir.path()), 2.0);

  testing::write_file(dir / "Cam1.mp4", full);
  captured.entries.clear();
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::success);
  EXPECT_TRUE(
      captured.has("Cam1_overlay.mp4 was made from an older state of Cam1.mp4 (its content has "
                   "changed since); captioning again"));
  EXPECT_NEAR(copy_seconds(dir.path()), 4.0, 0.2);
  EXPECT_EQ(output_folder_files(dir / "with_overlay"),
            (std::vector<std::string>{"Cam1_overlay.mp4", "captions.csv"}));
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::skipped);
}

// The stand-in FFmpeg encodes the source, then something is done to it. Bytes added or changed
// fail the video, as a recording still being written; a new time alone is no change.
TEST_F(FileJob, SourceChangedWhileItIsCaptionedIsNotDone) {
  const struct {
    const char* name;
    std::string after_encode;
    FileOutcome outcome;
  } cases[] = {
      {"touch", "touch -d 2001-01-01 \"$source\"; chmod 0640 \"$source\"", FileOutcome::success},
      {"append", "printf 'more' >> \"$source\"", FileOutcome::failed},
      // Its movie box and end as they were: only the sum of what FFmpeg read tells.
      {"middle rewritten in place",
       "printf 'XXXX' | dd of=\"$source\" bs=1 seek=$(($(stat -c %s \"$source\") / 2)) "
       "conv=notrunc 2>/dev/null",
       FileOutcome::failed},
  };
  for (const auto& c : cases) {
    TempDir videos;
    // Large enough that its middle lies outside the last bytes its state is taken of.
    testing::make_clip(videos / "Cam1.mp4", {"--seconds", "1", "--noise", "30"});
    testing::write_script(videos / "ffmpeg", "source='" + (videos / "Cam1.mp4").string() + "'\n'" +
                                                 testing::test_ffmpeg().string() +
                                                 "' \"$@\"; status=$?\ncase \"$*\" in *' -vf '*) " +
                                                 c.after_encode + ";; esac\nexit $status");
    setup.ffmpeg = videos / "ffmpeg";
    captured.entries.clear();
    EXPECT_EQ(job(videos / "Cam1.mp4"), c.outcome) << c.name;
    EXPECT_EQ(captured.has("ERROR: Cam1.mp4 changed while it was being captioned (still being "
                           "written?); run again when it is complete"),
              c.outcome == FileOutcome::failed)
        << c.name;
    EXPECT_EQ(fs::exists(videos / "with_overlay"), c.outcome == FileOutcome::success) << c.name;
  }
}

// A disk that fills up during the encode: on a small file system of its own where mounting is
// allowed (as root), else skipped.
TEST_F(FileJob, FullDiskFailsTheVideoAndLeavesNothing) {
  fs::create_directories(dir / "disk");
  testing::make_clip(dir / "Cam1.mp4", {"--seconds", "4", "--noise", "40", "--size", "640x480"});
  const auto source_size = fs::file_size(dir / "Cam1.mp4");
  const std::string size = "size=" + std::to_string(source_size / 1024 + 96) + "k";
  if (testing::run_program(
          {"/bin/mount", "-t", "tmpfs", "-o", size, "tmpfs", (dir / "disk").string()}) != 0) {
    GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
  }
  fs::copy_file(dir / "Cam1.mp4", dir / "disk" / "Cam1.mp4");
  const FileOutcome outcome = job(dir / "disk" / "Cam1.mp4");
  const std::vector<std::string> left = output_folder_files(dir / "disk" / "with_overlay");
  testing::run_program({"/bin/umount", (dir / "disk").string()});
  EXPECT_EQ(outcome, FileOutcome::failed);
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(progress.failed, 1);
}

// The other run's note names its machine, process and start; a run that has not written one
// yet, or a version that writes none, is still passed over.
TEST_F(FileJob, VideoClaimedByAnotherRunIsSkippedNamingItsHolder) {
  const struct {
    std::string note;
    std::string logged;
  } cases[] = {
      {"host=node7\npid=4242\nsince=2026-12-15 20:33:34 UTC\n",
       "Claimed by node7 (pid 4242) since 2026-12-15 20:33:34 UTC: passed over"},
      {"", "Skipping Cam1.mp4 - another run is working on it"},
  };
  std::ofstream(dir / "Cam1.mp4") << "source";
  fs::create_directories(dir / "with_overlay");
  setup.ffmpeg = dir / "no-ffmpeg";
  for (const auto& c : cases) {
    const FileLock other_run = FileLock::try_lock(dir / "with_overlay" / ".Cam1.lck");
    ASSERT_EQ(other_run.state(), FileLock::State::held);
    ASSERT_FALSE(other_run.write_note(c.note));
    progress = {};
    EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::skipped);
    EXPECT_EQ(captured.entries.back(), c.logged);
    EXPECT_EQ(progress.skipped_files, std::vector<std::string>{"Cam1.mp4"});
    EXPECT_EQ(testing::read_file(dir / "with_overlay" / ".Cam1.lck"), c.note);
  }
}

// What other runs would read while the video is encoded, copied out by a stand-in FFmpeg.
TEST_F(FileJob, HeldClaimNamesThisMachineProcessAndTime) {
  testing::make_clip(dir / "Cam1.mp4", {"--seconds", "1"});
  testing::write_script(dir / "ffmpeg", "case \"$*\" in *' -vf '*) cp '" +
                                            (dir / "with_overlay" / ".Cam1.lck").string() + "' '" +
                                            (dir / "seen").string() + "';; esac\nexec '" +
                                            testing::test_ffmpeg().string() + "' \"$@\"");
  setup.ffmpeg = dir / "ffmpeg";
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::success);
  const std::optional<ClaimHolder> holder = read_claim_note(testing::read_file(dir / "seen"));
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->host, host_name());
  EXPECT_EQ(holder->pid, static_cast<std::uint64_t>(::getpid()));
  EXPECT_TRUE(std::regex_match(holder->since, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
      << holder->since;
  EXPECT_FALSE(fs::exists(dir / "with_overlay" / ".Cam1.lck"));
}

TEST_F(FileJob, MissingFfmpegFailsTheVideoAndTheRunGoesOn) {
  setup.ffmpeg = dir / "no-ffmpeg";
  std::ofstream(dir / "Cam1.mp4") << "source";
  EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::failed);
  EXPECT_EQ(captured.entries.back(), "ERROR: Could not start FFmpeg (" + setup.ffmpeg.string() +
                                         "): No such file or directory");
  EXPECT_EQ(progress.failed, 1);
}

TEST_F(FileJob, FolderThatCannotBeMadeGivesNoOutcomeAndADialog) {
  struct Case {
    Desktop desktop;
    std::string program;
    std::vector<std::string> expected_args;
  };
  std::ofstream(dir / "Cam1.mp4") << "source";
  std::ofstream(dir / "with_overlay") << "a file where the folder should be";
  const std::string folder = (dir / "with_overlay").string();
  for (const Case& c :
       {Case{Desktop::applescript,
             "osascript",
             {"-e",
              "display dialog \"Error Creating Folder\\n\\nFile exists\\n\\nCannot create "
              "output folder at:\\n" +
                  folder + "\" buttons {\"OK\"} with title \"Marquill Error\" with icon stop"}},
        Case{Desktop::freedesktop,
             "zenity",
             {"--error", "--no-markup", "--title", "Marquill Error", "--text",
              "Error Creating Folder\n\nFile exists\n\nCannot create output folder at:\n" +
                  folder}}}) {
    fs::path program = recording_program(dir, c.program);
    setup.dialogs = {c.desktop, c.desktop == Desktop::applescript ? program : fs::path(),
                     c.desktop == Desktop::freedesktop ? program : fs::path()};
    captured.entries.clear();
    EXPECT_EQ(job(dir / "Cam1.mp4"), FileOutcome::failed);
    EXPECT_EQ(captured.entries.back(),
              "ERROR: Failed to create directory " + folder + ": File exists");
    EXPECT_EQ(recorded_arguments(program.string() + ".args"), c.expected_args);
  }
  EXPECT_EQ(progress.failed, 2);
}

TEST_F(FileJob, ReadOnlyFolderIsReportedAsPermissionDenied) {
  if (testing::rerun_without_root()) return;
  const fs::path videos = dir / "dock \"north\" \\ cams";
  fs::create_directories(videos);
  std::ofstream(videos / "Cam1.mp4") << "source";
  fs::permissions(videos, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::path osascript = recording_program(dir, "osascript");
  setup.dialogs = {Desktop::applescript, osascript, {}};

  EXPECT_EQ(job(videos / "Cam1.mp4"), FileOutcome::failed);
  const std::string folder = (videos / "with_overlay").string();
  EXPECT_EQ(captured.entries.back(),
            "ERROR: Cannot create directory " + folder + " - permission denied");
  const std::string escaped = dir.path().string() + "/dock \\\"north\\\" \\\\ cams/with_overlay";
  EXPECT_EQ(
      recorded_arguments(osascript.string() + ".args"),
      (std::vector<std::string>{
          "-e", "display dialog \"Permission Error\\n\\nCannot create output folder:\\n" + escaped +
                    "\\n\\nPlease check folder permissions.\" buttons {\"OK\"} with title "
                    "\"Marquill Error\" with icon stop"}));
  EXPECT_EQ(progress.failed, 1);
}

}  // namespace
}  // namespace marquill
