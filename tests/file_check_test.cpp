/*
 * Tests the MP4 check on files assembled byte by byte, then on files on disk. Small builders nest
 * into boxes, tracks and whole files, so a table row can break one thing and name the exact
 * message expected. An empty message means the file is whole. The disk tests use real FFmpeg
 * output, paths that cannot be opened and a sparse file too large to read through quickly.
 */
#include "mp4/file_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// Writes the highest byte first, so 512 in 4 bytes becomes 00 00 02 00. Bits above the requested
// width are dropped silently, and the width must not exceed 8, since a shift of 64 or more is
// undefined.
Bytes big_endian(std::uint64_t value, int bytes) {
  Bytes out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The size counts its own 8-byte header, so an empty box has size 8. The type must be four
// characters, or everything after it shifts.
Bytes box(const std::string& type, const Bytes& content) {
  return big_endian(8 + content.size(), 4) + type + content;
}

// Size 1: the real size follows the type in 64 bits.
Bytes large_box(const std::string& type, const Bytes& content) {
  // The header is 16 bytes here: 4 for the marker, 4 for the type and 8 for the real size. Forty
  // bytes of content give a size of 56.
  return big_endian(1, 4) + type + big_endian(16 + content.size(), 8) + content;
}

// Size 0: the box runs to the end of what holds it.
Bytes open_box(const std::string& type, const Bytes& content) {
  // Anything appended after this box in the same container becomes part of it, so it has to come
  // last.
  return big_endian(0, 4) + type + content;
}

// The content is 100 bytes: version and flags, two 4-byte times, timescale, duration, then 80
// bytes of zeros. Seconds are duration over timescale, so 2500 at 1000 is 2.5.
Bytes mvhd_v0(std::uint32_t timescale, std::uint32_t duration) {
  return box("mvhd", Bytes(4, '\0') + big_endian(1, 4) + big_endian(2, 4) +
                         big_endian(timescale, 4) + big_endian(duration, 4) + Bytes(80, '\0'));
}

Bytes mvhd_v1(std::uint32_t timescale, std::uint64_t duration) {
  // The first byte is the version. Version 1 widens both times and the duration to 8 bytes but
  // leaves the timescale at 4, which moves the timescale from content offset 12 to 20.
  return box("mvhd", Bytes(1, '\1') + Bytes(3, '\0') + big_endian(1, 8) + big_endian(2, 8) +
                         big_endian(timescale, 4) + big_endian(duration, 8) + Bytes(80, '\0'));
}

Bytes hdlr(const std::string& handler) {
  // The handler kind sits 8 bytes into the content. The last zero is added as a char, because
  // appending the literal "\0" would add nothing.
  return box("hdlr", Bytes(8, '\0') + handler + Bytes(12, '\0') + "Handler" + '\0');
}

// The kind of track is told by the hdlr inside mdia; the table below has a row where the same hdlr
// directly under trak does not count.
Bytes trak(const std::string& handler) {
  return box("trak", box("tkhd", Bytes(84, '\0')) +
                         box("mdia", box("mdhd", Bytes(24, '\0')) + hdlr(handler) +
                                         box("minf", Bytes(16, '\0'))));
}

const Bytes kFtyp = box("ftyp", "isom" + big_endian(512, 4) + "isomiso2avc1mp41");
const Bytes kMvhd = mvhd_v0(1000, 2500);
// Built from kMvhd, so it must stay below it: constants in one source file are initialised in the
// order they are written.
const Bytes kMoov = box("moov", kMvhd + trak("vide") + trak("soun"));
const Bytes kMdat = box("mdat", Bytes(100, 'x'));

Mp4Check check(const Bytes& file) {
  // The span views the string's bytes without copying them, so the string must outlive the call.
  return check_mp4_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

struct Case {
  const char* name;
  Bytes file;
  std::string problem;
};

TEST(Mp4Check, TopLevelBoxesAndTracksByTable) {
  // Shared by the rows whose top-level boxes do not end exactly at the end of the file. For
  // example, the cut mdat declares 108 bytes and has 50, and a 64-bit size of 8 is less than its
  // own 16-byte header.
  const std::string sizes = "box sizes do not add up to the file's length";
  // For boxes that overrun their parent while the top level still adds up: a trak claiming 500
  // bytes where 8 remain, or an mdia claiming 9 of 8.
  const std::string damaged = "the moov box is damaged";
  const std::vector<Case> cases = {
      {"whole", kFtyp + kMoov + kMdat, ""},
      {"moov last, after free space", kFtyp + box("free", "") + kMdat + kMoov, ""},
      {"mdat with a 64-bit size", kFtyp + kMoov + large_box("mdat", Bytes(40, 'x')), ""},
      {"mdat running to the end", kFtyp + kMoov + open_box("mdat", Bytes(40, 'x')), ""},
      {"moov with a 64-bit size", kFtyp + large_box("moov", kMvhd + trak("vide")) + kMdat, ""},
      {"empty", "", "the file is empty"},
      {"bytes after the last box", kFtyp + kMoov + kMdat + "abc", sizes},
      {"last box cut short", kFtyp + kMoov + kMdat.substr(0, 50), sizes},
      {"header cut short", kFtyp + kMoov + kMdat + big_endian(8, 4), sizes},
      {"size smaller than a header", kFtyp + kMoov + big_endian(4, 4) + "mdat", sizes},
      {"64-bit size smaller than its header",
       kFtyp + kMoov + big_endian(1, 4) + "mdat" + big_endian(8, 8), sizes},
      {"64-bit size cut off", kFtyp + kMoov + big_endian(1, 4) + "mdat" + big_endian(0, 4), sizes},
      {"64-bit size past the end",
       kFtyp + kMoov + big_endian(1, 4) + "mdat" + big_endian(1ull << 40, 8), sizes},
      {"no ftyp", kMoov + kMdat, "no ftyp box"},
      {"no moov, as after a failed trailer", kFtyp + box("free", "") + kMdat, "no moov box"},
      {"two moov", kFtyp + kMoov + kMoov + kMdat, "more than one moov box"},
      {"no mdat", kFtyp + kMoov, "no mdat box"},
      {"audio only", kFtyp + box("moov", kMvhd + trak("soun")) + kMdat, "no video track"},
      {"no track", kFtyp + box("moov", kMvhd) + kMdat, "no video track"},
      {"video handler outside mdia", kFtyp + box("moov", kMvhd + box("trak", hdlr("vide"))) + kMdat,
       "no video track"},
      {"handler too short to name its kind",
       kFtyp + box("moov", kMvhd + box("trak", box("mdia", box("hdlr", Bytes(8, '\0') + "vi")))) +
           kMdat,
       "no video track"},
      {"no mvhd", kFtyp + box("moov", trak("vide")) + kMdat, "no mvhd box"},
      {"moov content overrunning it",
       kFtyp + box("moov", kMvhd + big_endian(500, 4) + "trak") + kMdat, damaged},
      {"track content overrunning it",
       kFtyp + box("moov", kMvhd + box("trak", big_endian(9, 4) + "mdia")) + kMdat, damaged},
      {"mvhd of unknown version",
       kFtyp + box("moov", box("mvhd", Bytes(1, '\2') + Bytes(99, '\0')) + trak("vide")) + kMdat,
       "the mvhd box is damaged"},
      {"mvhd too short", kFtyp + box("moov", box("mvhd", Bytes(12, '\0')) + trak("vide")) + kMdat,
       "the mvhd box is damaged"},
      {"mvhd without a timescale", kFtyp + box("moov", mvhd_v0(0, 10) + trak("vide")) + kMdat,
       "the mvhd box is damaged"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.file).problem.message(), c.problem) << c.name;
  }
}

TEST(Mp4Check, DurationFromEitherHeaderVersion) {
  struct DurationCase {
    const char* name;
    Bytes mvhd;
    std::optional<double> seconds;
  };
  // 5,000,000,000 does not fit in 32 bits, so reading half the field would show. All bits set
  // means an unknown duration, which leaves the file whole but without a length.
  const std::vector<DurationCase> cases = {
      {"32-bit", mvhd_v0(1000, 2500), 2.5},
      {"64-bit beyond 32 bits", mvhd_v1(1000, 5'000'000'000ull), 5'000'000.0},
      {"32-bit unknown", mvhd_v0(1000, 0xFFFFFFFFu), std::nullopt},
      {"64-bit unknown", mvhd_v1(1000, ~0ull), std::nullopt},
  };
  for (const DurationCase& c : cases) {
    const Mp4Check result = check(kFtyp + box("moov", c.mvhd + trak("vide")) + kMdat);
    EXPECT_TRUE(result.whole()) << c.name << ": " << result.problem.message();
    EXPECT_EQ(result.duration_seconds, c.seconds) << c.name;
  }
}

void write_bytes(const fs::path& file, const Bytes& bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the caller reads it.
  std::ofstream(file, std::ios::binary) << bytes;
}

// The arguments must begin with "-i", as they directly follow "-f lavfi". A failed assertion
// returns from this helper alone; a test body calling it carries on.
void make_mp4(const fs::path& out, const std::vector<std::string>& source_and_codec) {
  std::vector<std::string> argv = {testing::test_ffmpeg().string(), "-v", "error", "-f", "lavfi"};
  argv.insert(argv.end(), source_and_codec.begin(), source_and_codec.end());
  argv.push_back(out.string());
  ASSERT_EQ(testing::run_program(argv), 0);
}

class Mp4CheckOfFfmpegOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    make_mp4(video_, {"-i", "testsrc=duration=1:size=160x120:rate=25", "-c:v", "libx264", "-preset",
                      "ultrafast"});
  }
  // Must be declared before video_, whose initialiser uses it.
  testing::TempDir dir_;
  fs::path video_ = dir_ / "clip.mp4";
};

TEST_F(Mp4CheckOfFfmpegOutput, WholeFileHasItsDuration) {
  const Mp4Check result = check_mp4_file(video_);
  EXPECT_EQ(result.problem.message(), "");
  ASSERT_TRUE(result.duration_seconds);
  // The tolerance is a little over one frame, 0.04 seconds at 25 frames per second.
  EXPECT_NEAR(*result.duration_seconds, 1.0, 0.05);
}

TEST_F(Mp4CheckOfFfmpegOutput, CutFileIsNotWhole) {
  const Bytes whole = testing::read_file(video_);
  // FFmpeg writes the moov last, so a file cut just before it is all boxes and no moov.
  const std::size_t moov = whole.rfind("moov");
  ASSERT_NE(moov, Bytes::npos);
  // The type follows a 4-byte size, so the moov box starts 4 bytes before its name. Cutting at the
  // name would leave a stray size and give the other error.
  write_bytes(dir_ / "no_moov.mp4", whole.substr(0, moov - 4));
  write_bytes(dir_ / "half.mp4", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(check_mp4_file(dir_ / "no_moov.mp4").problem.message(), "no moov box");
  EXPECT_EQ(check_mp4_file(dir_ / "half.mp4").problem.message(),
            "box sizes do not add up to the file's length");
}

TEST(Mp4CheckFile, AudioOnlyFileHasNoVideoTrack) {
  testing::TempDir dir;
  make_mp4(dir / "tone.mp4", {"-i", "sine=duration=1", "-c:a", "aac"});
  EXPECT_EQ(check_mp4_file(dir / "tone.mp4").problem.message(), "no video track");
}

// A FIFO with no writer, put where a video was, would block a plain open for good.
TEST(Mp4CheckFile, MissingFileOrFifoCannotBeOpened) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
  for (const char* name : {"absent.mp4", "fifo.mp4"}) {
    EXPECT_EQ(check_mp4_file(dir / name).problem.message(), "the file could not be opened") << name;
  }
}

// Six GiB of media data, as a hole in a sparse file, and the moov after it as FFmpeg writes it:
// the check reads only the headers on either side, past the 32-bit offsets.
TEST(Mp4CheckFile, LargeFileIsCheckedByItsHeaders) {
  testing::TempDir dir;
  const fs::path file = dir / "large.mp4";
  const std::uint64_t media = 6ull << 30;
  {
    std::ofstream out(file, std::ios::binary);
    // Written by hand because large_box would need all 6 GiB in memory. The size needs the 64-bit
    // form, as 6,442,450,944 exceeds 32 bits.
    out << kFtyp << big_endian(1, 4) << "mdat" << big_endian(16 + media, 8);
    // Skips the media without writing it: past the ftyp, the 16-byte header and the declared
    // content, to exactly where the moov must start.
    out.seekp(static_cast<std::streamoff>(kFtyp.size() + 16 + media));
    // The enclosing block ends next, closing the stream so that the check sees the complete file.
    out << kMoov;
  }
  const auto start = std::chrono::steady_clock::now();
  const Mp4Check result = check_mp4_file(file);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.problem.message(), "");
  EXPECT_EQ(result.duration_seconds, 2.5);
  EXPECT_LT(took, std::chrono::seconds(1));

  // One byte less makes the moov, the last box, run past the end of the file.
  fs::resize_file(file, fs::file_size(file) - 1);
  EXPECT_EQ(check_mp4_file(file).problem.message(), "box sizes do not add up to the file's length");
}

}  // namespace
}  // namespace marquill
