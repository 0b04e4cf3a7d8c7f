// Makes an MP4 test clip whose video stream carries the camera's user-data SEI messages, the way
// the recorders write them, by encoding a test picture with ffmpeg, inserting the messages into
// the raw stream and muxing the result.

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "camera_clip.h"
#include "core/text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using marquill::clip::Codec;
using Kind = marquill::clip::FrameSelection::Kind;

namespace {

// The defaults in brackets repeat the initialisers of Options, and the ranges repeat the limits in
// apply_option, so a change to either belongs here too.
constexpr std::string_view kUsage =
    "usage: make_camera_clip --out FILE.mp4 [options]\n"
    "  --codec h264|hevc        video codec (h264)\n"
    "  --audio                  add an AAC audio track\n"
    "  --seconds S              length in seconds (2)\n"
    "  --size WxH               picture size (320x240)\n"
    "  --rate FPS               frames per second (25)\n"
    "  --noise N                picture noise 0..100; more gives a bigger stream (0)\n"
    "  --pix-fmt FMT            the encoder's pixel format, such as yuv420p10le for a\n"
    "                           10-bit stream (yuv420p)\n"
    "  --name TEXT              camera name, at most 32 bytes (CAM01)\n"
    "  --name-hex HEX           camera name as raw bytes in hex, instead of --name\n"
    "  --time SECONDS           start time, seconds since 1970 (1700000000)\n"
    "  --offset HOURS           GMT offset, -128..127 (0)\n"
    "  --payload-length N       camera payload bytes, at least 61 (64)\n"
    "  --pad-byte HEX           byte that fills the name field after the name and the payload\n"
    "                           after the offset byte (00)\n"
    "  --frames all|keyframes|none|I,J,K\n"
    "                           frames (from 0) that get a camera message (all)\n"
    "  --keyint N               at most N frames from one keyframe to the next (the\n"
    "                           encoder's default)\n"
    "  --filler-frames I,J,K    frames that first get a user-data message of another\n"
    "                           identifier, as encoders write (none)\n"
    "  --filler-length N        that message's payload bytes, at least 16 (32)\n"
    "  --writer escaping|raw    escaping: the camera message escaped as a conforming encoder\n"
    "                           does; raw: its bytes as they stand, as many cameras write\n"
    "                           them (escaping)\n"
    "  --packed                 the camera message after another user-data message and a\n"
    "                           recovery point, all in one SEI unit\n"
    "  --suffix                 the camera message in a suffix SEI after the picture's slice\n"
    "                           (HEVC only)\n"
    "  --movflags FLAGS         the MP4 muxer's flags, such as frag_keyframe+empty_moov for a\n"
    "                           fragmented file (none)\n"
    "  --tag TAG                the video's sample description, such as hvc1 or hev1\n"
    "                           (the muxer's choice)\n"
    "  --trim S                 cut the first S seconds off without re-encoding, as an editor\n"
    "                           does: an edit list then skips them (none)\n"
    "  --second-track WxH       a second video track of that picture size, whose camera\n"
    "                           messages give the name with \" 2\" added (none)\n"
    "  --all-tracks-default     mark every video track as a default one; the muxer otherwise\n"
    "                           enables only the first\n"
    "  --co64                   64-bit chunk offsets (co64) in place of 32-bit ones (stco)\n"
    "  --empty-second-track     leave the second video track without samples\n"
    "  --described-size WxH     a sample description that claims this picture size\n"
    "  --cmov                   compress the movie box, as old QuickTime writers did\n"
    "  --ffmpeg PATH            ffmpeg to run (the one found on PATH)\n";

// Payloads beyond this are a mistake on the command line, not a test case.
constexpr long long kMaxPayloadLength = 1 << 24;

// Marks a mistake in the command line. main answers it with the usage text and status 2, where
// other exceptions give the message alone and status 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole command line after parsing. The initialisers are the defaults, so a flag that is
// absent needs no handling of its own.
struct Options {
  fs::path out;
  Codec codec = Codec::h264;
  bool audio = false;
  // Stays text, checked by parse_seconds, because it goes into ffmpeg's arguments as the user
  // typed it; a trip through double could change its digits.
  std::string seconds = "2";
  int width = 320;
  int height = 240;
  int rate = 25;
  int noise = 0;
  std::string pix_fmt = "yuv420p";
  // Empty leaves -g off the encoder's command, so the encoder's own keyframe interval applies.
  std::optional<int> keyint;
  marquill::clip::CameraRecord record{.name = "CAM01"};
  marquill::clip::FrameSelection frames;
  // Another user-data message before the camera's shifts everything after it in the stream,
  // which lets a test put a camera message exactly where it wants.
  marquill::clip::FrameSelection filler_frames{.kind = Kind::listed, .frames = {}};
  // Used for the separate filler units and also, with --packed, for the other message inside the
  // camera's own unit.
  std::size_t filler_length = 32;
  marquill::clip::Writer writer = marquill::clip::Writer::escaping;
  bool packed = false;
  bool suffix = false;
  std::string movflags;
  std::string tag;
  // Empty means no trim. Otherwise make_clip muxes into the scratch folder first and cuts from
  // there into the output.
  std::string trim;
  std::optional<std::pair<int, int>> second_track;
  bool co64 = false;
  bool all_tracks_default = false;
  bool empty_second_track = false;
  std::optional<std::pair<int, int>> described_size;
  bool cmov = false;
  // Empty until make_clip looks ffmpeg up, so the search of PATH is skipped when --ffmpeg is
  // given.
  fs::path ffmpeg;
};

// Both limits are inclusive. The number must fill the whole text, so an empty text, "12x", "+5"
// and " 5" are refused, and a number too big for long long comes back as an error code and is
// refused as well. Callers rely on the limits for their narrowing casts.
long long parse_integer(std::string_view text, long long low, long long high,
                        std::string_view what) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", not '" + std::string(text) + "'");
  }
  return value;
}

std::string parse_seconds(std::string_view text, std::string_view flag) {
  const std::optional<double> value = marquill::decimal_number(text);
  // The range test is negated as a whole, so that a NaN, for which each comparison is false, would
  // be refused too.
  if (!value || !(*value > 0 && *value <= 3600)) {
    throw UsageError(std::string(flag) + " must be a number above 0 and at most 3600");
  }
  return std::string(text);
}

// Splits at the first x: "320x240" gives 320 and 240, while "320x240x2" fails because "240x2" is
// not a whole number.
std::pair<int, int> parse_size(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) {
    throw UsageError("a picture size must look like 320x240");
  }
  return {static_cast<int>(parse_integer(text.substr(0, x), 16, 8192, "the width")),
          static_cast<int>(parse_integer(text.substr(x + 1), 16, 8192, "the height"))};
}

Codec parse_codec(std::string_view text) {
  if (text == "h264") {
    return Codec::h264;
  }
  if (text == "hevc") {
    return Codec::hevc;
  }
  throw UsageError("--codec must be h264 or hevc");
}

marquill::clip::Writer parse_writer(std::string_view text) {
  if (text == "escaping") {
    return marquill::clip::Writer::escaping;
  }
  if (text == "raw") {
    return marquill::clip::Writer::raw;
  }
  throw UsageError("--writer must be escaping or raw");
}

// Turns each pair of digits into one byte: "43414D" gives the three bytes 43 41 4D. An empty text
// passes and gives an empty string, so a caller that needs a byte must check the length, as
// parse_byte does.
std::string parse_hex(std::string_view text, std::string_view flag) {
  if (text.size() % 2 != 0) {
    throw UsageError(std::string(flag) + " needs two hex digits per byte");
  }
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // from_chars stops quietly at the first bad character, so "4G" yields 4 without an error; the
    // end pointer shows that one digit was left over.
    if (ec != std::errc{} || end != text.data() + i + 2) {
      throw UsageError(std::string(flag) + " has a character that is not a hex digit");
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

std::uint8_t parse_byte(std::string_view text) {
  const std::string bytes = parse_hex(text, "--pad-byte");
  if (bytes.size() != 1) {
    throw UsageError("--pad-byte takes one byte as two hex digits");
  }
  return static_cast<std::uint8_t>(bytes[0]);
}

// Serves --frames and --filler-frames alike, so both take the words as well as a list. "none" is a
// list without entries. Listed indices keep their order and duplicates; whether the clip has such
// frames is checked later by check_frames_exist, once the stream has been counted.
marquill::clip::FrameSelection parse_frames(std::string_view text) {
  if (text == "all") {
    return {};
  }
  if (text == "keyframes") {
    return {.kind = Kind::keyframes, .frames = {}};
  }
  marquill::clip::FrameSelection selection{.kind = Kind::listed, .frames = {}};
  if (text == "none") {
    return selection;
  }
  while (true) {
    const auto comma = text.find(',');
    // Without a comma the length is npos and substr takes the rest, which makes this the last
    // index. A trailing comma, as in "3,", leaves an empty text for the next round, and
    // parse_integer refuses it.
    selection.frames.push_back(static_cast<std::size_t>(
        parse_integer(text.substr(0, comma), 0, 1'000'000, "a frame index")));
    if (comma == std::string_view::npos) {
      return selection;
    }
    text.remove_prefix(comma + 1);
  }
}

// value() takes the flag's value from the command line, so an unknown flag is reported as such
// even when it comes last.
void apply_option(std::string_view flag, const std::function<std::string_view()>& value,
                  Options& options) {
  // A branch for a flag with a value must call value() exactly once, since each call uses up an
  // argument; a branch for a plain switch must not call it. A repeated flag overwrites what the
  // earlier one set.
  if (flag == "--audio") {
    options.audio = true;
  } else if (flag == "--packed") {
    options.packed = true;
  } else if (flag == "--suffix") {
    options.suffix = true;
  } else if (flag == "--writer") {
    options.writer = parse_writer(value());
  } else if (flag == "--out") {
    options.out = marquill::path_from_utf8(value());
  } else if (flag == "--codec") {
    options.codec = parse_codec(value());
  } else if (flag == "--seconds") {
    options.seconds = parse_seconds(value(), "--seconds");
  } else if (flag == "--size") {
    std::tie(options.width, options.height) = parse_size(value());
  } else if (flag == "--rate") {
    options.rate = static_cast<int>(parse_integer(value(), 1, 240, "--rate"));
  } else if (flag == "--noise") {
    options.noise = static_cast<int>(parse_integer(value(), 0, 100, "--noise"));
  } else if (flag == "--pix-fmt") {
    options.pix_fmt = std::string(value());
  } else if (flag == "--name") {
    // The length is not checked here. camera_payload throws std::invalid_argument for more than
    // kMaxNameBytes, which ends the run with status 1 and no usage text.
    options.record.name = std::string(value());
  } else if (flag == "--name-hex") {
    options.record.name = parse_hex(value(), "--name-hex");
  } else if (flag == "--time") {
    // The limits are those of the field's type, so the cast cannot lose anything; the GMT offset
    // below is handled the same way.
    options.record.start_time =
        static_cast<std::uint32_t>(parse_integer(value(), 0, UINT32_MAX, "--time"));
  } else if (flag == "--offset") {
    options.record.gmt_offset =
        static_cast<std::int8_t>(parse_integer(value(), INT8_MIN, INT8_MAX, "--offset"));
  } else if (flag == "--payload-length") {
    // The lower limit is the one camera_payload enforces, so a short length is reported as a usage
    // error before the payload is built.
    options.record.payload_length = static_cast<std::size_t>(parse_integer(
        value(), marquill::clip::kMinPayloadLength, kMaxPayloadLength, "--payload-length"));
  } else if (flag == "--pad-byte") {
    options.record.padding = parse_byte(value());
  } else if (flag == "--keyint") {
    options.keyint = static_cast<int>(parse_integer(value(), 1, 10000, "--keyint"));
  } else if (flag == "--frames") {
    options.frames = parse_frames(value());
  } else if (flag == "--filler-frames") {
    options.filler_frames = parse_frames(value());
  } else if (flag == "--filler-length") {
    options.filler_length = static_cast<std::size_t>(parse_integer(
        value(), marquill::clip::kMinFillerLength, kMaxPayloadLength, "--filler-length"));
  } else if (flag == "--movflags") {
    options.movflags = std::string(value());
  } else if (flag == "--tag") {
    options.tag = std::string(value());
  } else if (flag == "--trim") {
    options.trim = parse_seconds(value(), "--trim");
  } else if (flag == "--second-track") {
    options.second_track = parse_size(value());
  } else if (flag == "--all-tracks-default") {
    options.all_tracks_default = true;
  } else if (flag == "--co64") {
    options.co64 = true;
  } else if (flag == "--empty-second-track") {
    options.empty_second_track = true;
  } else if (flag == "--described-size") {
    options.described_size = parse_size(value());
  } else if (flag == "--cmov") {
    options.cmov = true;
  } else if (flag == "--ffmpeg") {
    options.ffmpeg = marquill::path_from_utf8(value());
  } else {
    throw UsageError("unknown option " + std::string(flag));
  }
}

// Reads the arguments from left to right, then checks the combinations. Those checks wait until
// the loop is over because flags may come in any order: --suffix may stand before the --codec hevc
// that it needs.
Options parse_arguments(const std::vector<std::string_view>& args) {
  Options options;
  bool named = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    // Both flags write the same field, so without this test the later one would silently replace
    // the earlier.
    if (flag == "--name" || flag == "--name-hex") {
      if (named) {
        throw UsageError("give --name or --name-hex once");
      }
      named = true;
    }
    apply_option(
        flag,
        [&]() {
          // Taking a value moves the loop's own index, so the loop goes on behind it: for --rate
          // 30 --audio, i goes from 0 to 1 here and the next round reads --audio at 2. The
          // argument is taken whatever it looks like, even if it starts with dashes.
          if (i + 1 == args.size()) {
            throw UsageError(std::string(flag) + " needs a value");
          }
          return args[++i];
        },
        options);
  }
  if (options.out.empty()) {
    throw UsageError("--out is required");
  }
  if (options.empty_second_track && !options.second_track) {
    throw UsageError("--empty-second-track needs --second-track");
  }
  if (options.suffix && options.codec != Codec::hevc) {
    throw UsageError("--suffix needs --codec hevc: H.264 has no suffix SEI");
  }
  return options;
}

fs::path installed_ffmpeg() {
  fs::path found = marquill::find_program("ffmpeg");
  if (found.empty()) {
    throw std::runtime_error("ffmpeg was not found on PATH; give --ffmpeg");
  }
  return found;
}

// A fresh folder for the intermediate streams, removed again however the run ends.
class ScratchFolder {
 public:
  // Tries up to 16 random names. create_directory returns false for a folder that already exists,
  // so another run's folder is not taken over and later deleted. Other failures, such as a missing
  // permission, throw at once.
  ScratchFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      path_ = fs::temp_directory_path() / ("make_camera_clip-" + std::to_string(random()));
      if (fs::create_directory(path_)) {
        return;
      }
    }
    throw std::runtime_error("could not create a temporary folder");
  }
  ~ScratchFolder() {
    // The overload with an error code keeps the destructor from throwing, which would end the
    // program if it ran while another exception is unwinding.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would delete the folder while the original still uses it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs the command to its end and throws unless it exits with 0. Standard error is collected as it
// arrives and becomes part of the exception's text, so ffmpeg's own explanation reaches the user;
// on success it is dropped. argv must hold at least the program.
void run_ffmpeg(const std::vector<std::string>& argv) {
  std::string messages;
  const marquill::ChildRun run = marquill::run_to_end(
      argv, {.out = marquill::ChildStream::discard, .err = marquill::ChildStream::pipe}, {},
      [&messages](std::span<const std::uint8_t> bytes) {
        messages.append(bytes.begin(), bytes.end());
      });
  // Comes before the status test, because a program that did not start has no exit status to
  // judge.
  if (run.start_error) {
    throw std::runtime_error("could not start " + argv[0] + ": " + run.start_error.message());
  }
  if (run.status != 0) {
    throw std::runtime_error(argv[0] + " failed with status " + std::to_string(run.status) + ":\n" +
                             messages);
  }
}

// Builds the command that encodes the test picture into a raw start-code stream. The size is a
// parameter of its own, as the second track shares the other options but not the picture size.
std::vector<std::string> encode_command(const Options& options, std::pair<int, int> size,
                                        const fs::path& raw) {
  // ffmpeg applies options to the next file named, so the order matters: -f lavfi belongs to the
  // generated input after -i, and what is appended below belongs to the output, whose path must
  // come last.
  std::vector<std::string> argv{
      marquill::path_to_utf8(options.ffmpeg),
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=size=" + std::to_string(size.first) + "x" + std::to_string(size.second) +
          ":rate=" + std::to_string(options.rate) + ":duration=" + options.seconds};
  if (options.noise > 0) {
    // The t flag makes the noise differ from frame to frame, so prediction between frames cannot
    // remove it and the stream grows.
    argv.insert(argv.end(), {"-vf", "noise=alls=" + std::to_string(options.noise) + ":allf=t"});
  }
  argv.insert(argv.end(), {"-pix_fmt", options.pix_fmt, "-threads", "1"});
  if (options.keyint) {
    argv.insert(argv.end(), {"-g", std::to_string(*options.keyint)});
  }
  // No B-frames: the raw stream is muxed without timestamps, so decode order must be display
  // order.
  if (options.codec == Codec::h264) {
    // The explicit -f gives a bare stream with start codes, which the insertion step needs; the
    // .bin name of the target would not tell ffmpeg the format.
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-f", "h264"});
  } else {
    // x265 takes its own settings through -x265-params: B-frames are turned off there, and its log
    // level is set apart from ffmpeg's.
    argv.insert(argv.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                             "log-level=error:bframes=0", "-f", "hevc"});
  }
  argv.push_back(marquill::path_to_utf8(raw));
  return argv;
}

// Builds the command that puts the marked streams, and a tone if asked for, into one MP4. Inputs
// are numbered in the order they are added: with two streams and audio, the maps are 0:v, 1:v and
// 2:a. The audio must therefore stay behind the streams, where raws.size() is its number.
std::vector<std::string> mux_command(const Options& options, const std::vector<fs::path>& raws,
                                     const fs::path& target) {
  std::vector<std::string> argv{marquill::path_to_utf8(options.ffmpeg), "-hide_banner", "-loglevel",
                                "error", "-y"};
  for (const fs::path& raw : raws) {
    // A raw stream brings no timestamps, so the frame rate has to be given again, before the -i it
    // applies to.
    argv.insert(argv.end(), {"-f", options.codec == Codec::h264 ? "h264" : "hevc", "-framerate",
                             std::to_string(options.rate)});
    argv.insert(argv.end(), {"-i", marquill::path_to_utf8(raw)});
  }
  if (options.audio) {
    argv.insert(argv.end(),
                {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + options.seconds});
  }
  // Without explicit maps ffmpeg would pick a single video stream and leave the second track out.
  for (std::size_t i = 0; i < raws.size(); ++i) {
    argv.insert(argv.end(), {"-map", std::to_string(i) + ":v"});
  }
  if (options.audio) argv.insert(argv.end(), {"-map", std::to_string(raws.size()) + ":a"});
  // The video is copied, since encoding it again would lose the inserted messages.
  argv.insert(argv.end(), {"-c:v", "copy"});
  for (std::size_t i = 0; i < raws.size() && options.all_tracks_default; ++i) {
    argv.insert(argv.end(), {"-disposition:v:" + std::to_string(i), "default"});
  }
  if (!options.tag.empty()) argv.insert(argv.end(), {"-tag:v", options.tag});
  if (options.audio) {
    // Ends the file with its shortest stream, so audio and video stop at about the same time.
    argv.insert(argv.end(), {"-c:a", "aac", "-shortest"});
  }
  if (!options.movflags.empty()) argv.insert(argv.end(), {"-movflags", options.movflags});
  argv.insert(argv.end(), {"-f", "mp4", marquill::path_to_utf8(target)});
  return argv;
}

// Takes the size first and reads exactly that much; a file that turns out shorter sets the
// stream's fail state and throws. An empty file gives an empty vector, and a missing one throws
// from file_size.
std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes(fs::file_size(file));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) {
    throw std::runtime_error("could not read " + marquill::path_to_utf8(file));
  }
  return bytes;
}

void write_bytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Flushing before the test brings out errors in bytes that were still buffered, such as a full
  // disk. A file that could not be opened is caught here too.
  if (!out.flush()) {
    throw std::runtime_error("could not write " + marquill::path_to_utf8(file));
  }
}

// Looks at listed frames; the other kinds carry no list and pass. Indices count from 0, so the 50
// frames of a default clip allow 0 to 49 and refuse 50.
void check_frames_exist(const marquill::clip::FrameSelection& selection, std::size_t count) {
  for (std::size_t frame : selection.frames) {
    if (frame >= count) {
      throw std::runtime_error("frame " + std::to_string(frame) +
                               " was asked for, but the clip has " + std::to_string(count) +
                               " frames");
    }
  }
}

// The camera's SEI unit as the clip's writer lays it out. A raw writer's payload goes in as a
// placeholder of its length, which passes through the start-code stream whole.
std::vector<std::uint8_t> camera_unit(const Options& options,
                                      std::span<const std::uint8_t> payload) {
  std::vector<marquill::clip::SeiMessage> messages;
  if (options.packed) {
    messages = marquill::clip::messages_before_camera(options.codec, options.filler_length);
  }
  // The camera message goes last, behind the messages of --packed, so a reader has to walk through
  // the unit to find it.
  messages.push_back({marquill::clip::kUserDataUnregistered,
                      std::vector<std::uint8_t>(payload.begin(), payload.end())});
  // Escaping is used for both writers. The placeholder of a raw writer has no zero byte and comes
  // through unchanged, while the other messages of a packed unit still get the escapes they need.
  return marquill::clip::sei_nal_unit(
      options.codec,
      options.suffix ? marquill::clip::SeiPlace::suffix : marquill::clip::SeiPlace::prefix,
      messages, marquill::clip::Writer::escaping);
}

// Writes the raw writer's payload over its placeholders in the muxed MP4, where each unit is
// stored whole behind its length prefix.
void patch_raw_payloads(const fs::path& mp4, std::span<const std::uint8_t> placeholder,
                        std::span<const std::uint8_t> payload, std::size_t expected) {
  std::vector<std::uint8_t> file = read_bytes(mp4);
  // Both payloads have the same length, so no box size, chunk offset or length prefix in the file
  // changes.
  const std::size_t patched = marquill::clip::replace_all(file, placeholder, payload);
  // A different count means that a placeholder was lost or altered on its way through the muxer.
  // The throw comes before the write, so the file then keeps its placeholders.
  if (patched != expected) {
    throw std::runtime_error("the MP4 holds " + std::to_string(patched) +
                             " camera placeholders where " + std::to_string(expected) +
                             " were put in");
  }
  write_bytes(mp4, file);
}

// One video track's start-code stream, encoded, then given the filler and camera messages; the
// camera unit is the one the writer lays out, with payload as its camera message.
marquill::clip::Insertion marked_stream(const Options& options, std::pair<int, int> size,
                                        std::span<const std::uint8_t> payload,
                                        const fs::path& encoded) {
  // Made before ffmpeg runs, so that a unit that cannot be built fails without waiting for an
  // encode.
  const std::vector<std::uint8_t> sei = camera_unit(options, payload);
  run_ffmpeg(encode_command(options, size, encoded));
  const std::vector<std::uint8_t> filler = marquill::clip::camera_sei_nal(
      options.codec, marquill::clip::other_user_data_payload(options.filler_length));
  // The filler goes in before the camera message. Each insertion lands directly before the frame's
  // first slice, so the later one ends up nearer to it: filler, camera message, slice. The reverse
  // order would put the camera message first.
  const marquill::clip::Insertion filled = marquill::clip::insert_before_frames(
      options.codec, read_bytes(encoded), filler, options.filler_frames);
  // The number of frames is known only after the stream has been split, so the indices are checked
  // against the result and not before the insertion.
  check_frames_exist(options.filler_frames, filled.frame_count);
  marquill::clip::Insertion insertion =
      options.suffix
          ? marquill::clip::insert_after_frames(options.codec, filled.stream, sei, options.frames)
          : marquill::clip::insert_before_frames(options.codec, filled.stream, sei, options.frames);
  check_frames_exist(options.frames, insertion.frame_count);
  return insertion;
}

// Runs the whole job: build the payloads, encode and mark each track, mux, patch, trim, then
// rewrite boxes of the finished file. Options come by value because the path of ffmpeg is filled
// in on the way.
void make_clip(Options options) {
  const std::vector<std::uint8_t> payload = marquill::clip::camera_payload(options.record);
  const bool raw = options.writer == marquill::clip::Writer::raw;
  // patch_raw_payloads writes one payload and expects the first track's count, which does not fit
  // two tracks with different names.
  if (raw && options.second_track) {
    throw UsageError("--writer raw makes one video track; leave out --second-track");
  }
  const std::vector<std::uint8_t> placeholder = marquill::clip::placeholder_payload(payload.size());
  marquill::clip::CameraRecord second_record = options.record;
  // The suffix takes two of the name's 32 bytes, so with a second track a name of more than 30
  // bytes is refused.
  second_record.name += " 2";
  // Checked before anything runs.
  const std::vector<std::uint8_t> second_payload =
      options.second_track ? marquill::clip::camera_payload(second_record)
                           : std::vector<std::uint8_t>{};
  if (options.ffmpeg.empty()) {
    options.ffmpeg = installed_ffmpeg();
  }
  // Lives until the end of the function, so the streams and the untrimmed file stay available to
  // each ffmpeg run and are removed on a normal return as well as on a throw.
  const ScratchFolder scratch;
  std::vector<fs::path> raws{scratch / "marked.bin"};
  const marquill::clip::Insertion first =
      marked_stream(options, {options.width, options.height}, raw ? placeholder : payload,
                    scratch / "encoded.bin");
  write_bytes(raws[0], first.stream);
  if (options.second_track) {
    raws.push_back(scratch / "marked2.bin");
    write_bytes(raws[1], marked_stream(options, *options.second_track, second_payload,
                                       scratch / "encoded2.bin")
                             .stream);
  }
  // ffmpeg cannot read and write the same file, so a clip that will be trimmed is muxed into the
  // scratch folder.
  const fs::path muxed = options.trim.empty() ? options.out : scratch / "untrimmed.mp4";
  run_ffmpeg(mux_command(options, raws, muxed));
  // Must come before the trim: cutting may drop frames along with their messages, and the count
  // would no longer match first.inserted.
  if (raw) patch_raw_payloads(muxed, placeholder, payload, first.inserted);
  if (!options.trim.empty()) {
    // -ss before -i seeks in the input, and -map 0 keeps each track instead of one per kind. As
    // the streams are copied, the cut can start only at a keyframe, and the edit list hides the
    // frames from there to the wanted time.
    run_ffmpeg({marquill::path_to_utf8(options.ffmpeg), "-hide_banner", "-loglevel", "error", "-y",
                "-ss", options.trim, "-i", marquill::path_to_utf8(muxed), "-map", "0", "-c", "copy",
                "-f", "mp4", marquill::path_to_utf8(options.out)});
  }
  // Follows the trim, which writes a new file with offset tables of its own. Muxer flags that put
  // the movie box first, such as faststart, make this step throw.
  if (options.co64) {
    write_bytes(options.out, marquill::clip::with_64_bit_chunk_offsets(read_bytes(options.out)));
  }
  // Both edits work on the same buffer, so the file is read and written once even when both are
  // asked for.
  if (options.empty_second_track || options.described_size) {
    std::vector<std::uint8_t> file = read_bytes(options.out);
    if (options.empty_second_track) marquill::clip::empty_second_track(file);
    if (options.described_size) {
      marquill::clip::describe_picture_size(file, options.described_size->first,
                                            options.described_size->second);
    }
    write_bytes(options.out, file);
  }
  // Has to be last: once the movie box is compressed, the steps above could no longer find the
  // boxes they change.
  if (options.cmov) {
    write_bytes(options.out, marquill::clip::with_compressed_movie(read_bytes(options.out)));
  }
}

}  // namespace

// Catching here also makes sure that the stack unwinds and the scratch folder is removed. The
// output file is not: a failure after muxing leaves it as the last finished step wrote it.
int main(int argc, char** argv) {
  try {
    make_clip(parse_arguments(std::vector<std::string_view>(argv + 1, argv + argc)));
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "make_camera_clip: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "make_camera_clip: " << e.what() << "\n";
    return 1;
  }
}
