// The whole program choosing its encoder: the real FFmpeg of this machine, which has no GPU, and
// stand-ins for the one thing it cannot show, an NVENC that works until a session limit.

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kProgram = MARQUILL_EXECUTABLE;

// An installed copy in dir/bin with the given FFmpeg beside it, and three clips to caption.
class Encoders : public ::testing::Test {
 protected:
  TempDir dir;

  void SetUp() override {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "clips");
    fs::copy_file(kProgram, dir / "bin" / "marquill");
    for (const char* name : {"a", "b", "c"}) {
      testing::make_clip(dir / "clips" / (std::string(name) + ".mp4"), {"--seconds", "1"});
    }
  }

  testing::ProgramRun run(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"XDG_STATE_HOME=" + (dir / "state").string(),
                                     (dir / "bin" / "marquill").string(), "--jobs", "1"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("clips");
    return testing::run_program_in(dir.path(), args);
  }

  std::string log() const {
    return testing::read_file(dir / "state" / "CorvantaMarquill" / "overlay_log.txt");
  }

  // The encoder named by each row of the record table, in the order the rows were added.
  std::vector<std::string> table_encoders() const {
    std::ifstream table(dir / "clips" / "with_overlay" / "captions.csv");
    std::vector<std::string> encoders;
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      line.pop_back();  // the CR
      encoders.push_back(line.substr(line.rfind(',') + 1));
    }
    return encoders;
  }
};

// NVENC's trial passes; its encodes either fail as a card at its session limit does, or are
// made by libx264 with NVENC's quality figure, so that the copy is real. Each NVENC encode's
// arguments are appended to ffmpeg.encodes.
std::string nvenc_stand_in(bool fails) {
  const std::string real = testing::test_ffmpeg().string();
  return "for a; do [ \"$a\" = lavfi ] && trial=1; [ \"$a\" = h264_nvenc ] && nv=1; done\n"
         "if [ -n \"$nv\" ]; then\n"
         "  [ -n \"$trial\" ] && exit 0\n"
         "  printf '%s\\n' \"$*\" >> \"$0.encodes\"\n" +
         std::string(fails ? "  echo '[h264_nvenc @ 0x55d0] OpenEncodeSessionEx failed: out of "
                             "memory (10): (no details)' >&2; exit 1\n"
                           : "") +
         "  skip=0; for a; do shift; [ $skip = 1 ] && { skip=0; continue; }\n"
         "    case \"$a\" in -rc) skip=1; continue;; -cq) a=-crf;; h264_nvenc) a=libx264;; esac\n"
         "    set -- \"$@\" \"$a\"; done\n"
         "fi\n"
         "exec '" +
         real + "' \"$@\"";
}

TEST_F(Encoders, AutoTriesEachListedHardwareEncoderAndFallsBackToLibx264) {
  fs::create_symlink(testing::test_ffmpeg(), dir / "bin" / "ffmpeg");
  const testing::ProgramRun result = run({"--encoder", "auto"});
  EXPECT_EQ(result.status, 0) << log();
  const std::string text = log();
  EXPECT_NE(text.find("Encoder h264_nvenc: not usable here (Cannot load libcuda.so.1)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Encoder h264_qsv: not usable here ("), std::string::npos) << text;
  EXPECT_NE(text.find("Encoder h264_vaapi: not usable here ("), std::string::npos) << text;
  EXPECT_NE(text.find("Encoding with libx264 (tried: h264_nvenc, h264_qsv, h264_vaapi)"),
            std::string::npos)
      << text;
  EXPECT_EQ(table_encoders(), (std::vector<std::string>{"libx264", "libx264", "libx264"}));
  // The dry run names the encoder the trial chose, and makes nothing.
  const testing::ProgramRun dry = run({"--encoder", "auto", "--dry-run"});
  EXPECT_NE(dry.out.find("Encoder: libx264"), std::string::npos) << dry.out;
}

TEST_F(Encoders, NamedEncoderThatFailsItsTrialEndsTheRunBeforeAnyEncode) {
  fs::create_symlink(testing::test_ffmpeg(), dir / "bin" / "ffmpeg");
  const testing::ProgramRun result = run({"--encoder", "h264_nvenc"});
  EXPECT_EQ(result.status, 2);
  const std::string text = log();
  EXPECT_NE(text.find("ERROR: Encoder h264_nvenc cannot be used here (Cannot load libcuda.so.1)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("FFmpeg command"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir / "clips" / "with_overlay"));
}

TEST_F(Encoders, NvencEncodesWithTheTablesSettingsAndTheTableNamesIt) {
  testing::write_script(dir / "bin" / "ffmpeg", nvenc_stand_in(false));
  const testing::ProgramRun result = run({"--encoder", "h264_nvenc"});
  EXPECT_EQ(result.status, 0) << log();
  const std::string encodes = testing::read_file(dir / "bin" / "ffmpeg.encodes");
  EXPECT_NE(encodes.find(" -c:v h264_nvenc -rc vbr -cq 23 -b:v 0 -pix_fmt yuv420p "),
            std::string::npos)
      << encodes;
  EXPECT_EQ(table_encoders(), (std::vector<std::string>{"h264_nvenc", "h264_nvenc", "h264_nvenc"}));
}

TEST_F(Encoders, HardwareThatFailsMidRunIsEncodedAgainAndTrustedOnlyTwice) {
  testing::write_script(dir / "bin" / "ffmpeg", nvenc_stand_in(true));
  const testing::ProgramRun result = run({"--encoder", "h264_nvenc"});
  EXPECT_EQ(result.status, 0) << log();
  const std::string text = log();
  EXPECT_NE(text.find("Encoder h264_nvenc failed on a.mp4; encoding it again with libx264"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Encoder h264_nvenc failed 2 times; the rest of the run uses libx264"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[  OK  ] Success: 3  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0"),
            std::string::npos)
      << text;
  // Two NVENC encodes, the third video straight to libx264.
  const std::string encodes = testing::read_file(dir / "bin" / "ffmpeg.encodes");
  EXPECT_EQ(std::count(encodes.begin(), encodes.end(), '\n'), 2) << encodes;
  EXPECT_EQ(table_encoders(), (std::vector<std::string>{"libx264", "libx264", "libx264"}));
}

}  // namespace
}  // namespace marquill
