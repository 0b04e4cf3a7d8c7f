#include "metadata/sei_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "camera_clip.h"
#include "metadata/sei_log.h"
#include "test_support.h"

namespace marquill {

void PrintTo(const SeiInfo& info, std::ostream* out) {
  *out << "{'" << info.camera_name << "', " << camera_date(info) << ", " << camera_time(info)
       << ", " << info.gmt_offset << ", " << info.start_utc << "}";
}

namespace {

using testing::CapturedLog;
using Bytes = std::vector<std::uint8_t>;

const Bytes kH264Marker{0x00, 0x00, 0x00, 0x01, 0x06, 0x05};
const Bytes kHevcMarker{0x00, 0x00, 0x00, 0x01, 0x4E, 0x01, 0x05};
const Bytes kSignature{0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF,
                       0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xAA, 0xAB, 0xB2};
constexpr std::uint32_t kNov14th2023 = 1700000000;  // 2023-11-14 22:13:20 UTC

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes size_field(std::size_t size) {
  Bytes field(size / 255, 0xFF);
  field.push_back(static_cast<std::uint8_t>(size % 255));
  return field;
}

// A whole SEI NAL unit as an encoder writes it: escaped, and closed by the trailing bits.
Bytes sei_nal(const Bytes& marker, const Bytes& payload) {
  return cat(
      {marker, clip::add_emulation_prevention(cat({size_field(payload.size()), payload})), {0x80}});
}
Bytes h264_sei(const Bytes& payload) {
  return sei_nal(kH264Marker, payload);
}
// The same unit as a camera that does not escape writes it.
Bytes raw_h264_sei(const Bytes& payload) {
  return cat({kH264Marker, size_field(payload.size()), payload, {0x80}});
}
Bytes hevc_sei(const Bytes& payload) {
  return sei_nal(kHevcMarker, payload);
}

// What follows an SEI unit in a stream: the next unit's start code, here a slice's.
const Bytes kNextUnit{0x00, 0x00, 0x01, 0x41, 0x9A};

// The same markers behind a three-byte start code.
const Bytes kShortH264Marker(kH264Marker.begin() + 1, kH264Marker.end());
const Bytes kShortHevcMarker(kHevcMarker.begin() + 1, kHevcMarker.end());

struct Record {
  std::string name = "Cam 1";
  std::uint32_t time = kNov14th2023;
  std::int8_t offset = -5;
  std::size_t length = 64;
};

// A camera metadata payload; the name is laid out at 28 and zero-padded up to the offset byte.
Bytes record(const Record& fields) {
  Bytes payload = kSignature;
  payload.resize(61, 0x00);
  std::fill(payload.begin() + 20, payload.begin() + 24, 0x5A);  // never read
  for (int i = 0; i < 4; ++i) payload[24 + i] = static_cast<std::uint8_t>(fields.time >> (8 * i));
  std::copy(fields.name.begin(), fields.name.end(), payload.begin() + 28);
  payload[60] = static_cast<std::uint8_t>(fields.offset);
  payload.resize(fields.length, 0x00);
  return payload;
}

// The user-data message an x264 encoder writes into every stream.
Bytes encoder_sei() {
  const Bytes uuid{0xDC, 0x45, 0xE9, 0xBD, 0xE6, 0xD9, 0x48, 0xB7,
                   0x96, 0x2C, 0xD8, 0x20, 0xD9, 0x23, 0xEE, 0xEF};
  return h264_sei(
      cat({uuid, bytes_of("x264 - core 164 r3095 baee400 - H.264/MPEG-4 AVC codec"), Bytes{0x00}}));
}

// A record as the caption and the log show it: its numbers, and the date and time they give.
struct Shown {
  SeiInfo record;
  std::string date;
  std::string time;
};

bool operator==(const SeiInfo& info, const Shown& shown) {
  return info == shown.record && camera_date(info) == shown.date && camera_time(info) == shown.time;
}

bool operator==(const std::optional<SeiInfo>& info, const Shown& shown) {
  return info && *info == shown;
}

void PrintTo(const Shown& shown, std::ostream* out) {
  *out << "{'" << shown.record.camera_name << "', " << shown.date << ", " << shown.time << ", "
       << shown.record.gmt_offset << ", " << shown.record.start_utc << "}";
}

Shown camera(std::string name, std::string date, std::string time, int offset,
             std::int64_t start = kNov14th2023) {
  return {SeiInfo{std::move(name), offset, start}, std::move(date), std::move(time)};
}

struct TextCase {
  const char* label;
  std::int64_t start_utc;
  int offset;
  const char* date;
  const char* time;
};

class RecordText : public ::testing::TestWithParam<TextCase> {};

// The date and time shown are the start's on the camera's clock, on either side of 1970 and of
// the 32-bit second, whichever way the offset moves them.
TEST_P(RecordText, IsTheStartOnTheCamerasClock) {
  const TextCase& c = GetParam();
  const SeiInfo record{"Cam 1", c.offset, c.start_utc};
  EXPECT_EQ(camera_date(record), c.date);
  EXPECT_EQ(camera_time(record), c.time);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordText,
    ::testing::Values(TextCase{"Epoch", 0, 0, "01-01-1970", "00:00:00"},
                      TextCase{"LocalMidnight", 1700024400, -5, "11-15-2023", "00:00:00"},
                      TextCase{"SecondBeforeMidnight", 1700006399, 0, "11-14-2023", "23:59:59"},
                      TextCase{"NegativeOffsetBackAcrossMidnight", 1700006400, -12, "11-14-2023",
                               "12:00:00"},
                      TextCase{"Before1970", 3600, -5, "12-31-1969", "20:00:00"},
                      TextCase{"EpochAnHourWest", 0, -1, "12-31-1969", "23:00:00"},
                      TextCase{"After2038", 2147483648, 0, "01-19-2038", "03:14:08"},
                      TextCase{"LastSecondEast", 4294967295, 14, "02-07-2106", "20:28:15"}),
    [](const auto& info) { return std::string(info.param.label); });

// Keeping detail must never change the answer, so every search is made both ways.
std::optional<SeiInfo> find(const Bytes& data) {
  const std::optional<SeiInfo> quiet = find_sei(data);
  EXPECT_EQ(scan_sei(data, SeiDetail::kept).record, quiet);
  return quiet;
}

SeiScan detailed(const Bytes& data) {
  return scan_sei(data, SeiDetail::kept);
}

std::vector<std::string> debug_lines(const Bytes& data) {
  CapturedLog captured;
  log_sei_detail(captured.target, detailed(data));
  return captured.entries;
}

using Verdict = SeiMessageSeen::Verdict;

std::vector<Verdict> verdicts(const SeiScan& scan) {
  std::vector<Verdict> seen;
  for (const SeiMessageSeen& message : scan.messages) seen.push_back(message.verdict);
  return seen;
}

struct TimeCase {
  std::uint32_t time;
  std::int8_t offset;
  std::string date;
  std::string clock;
};

void PrintTo(const TimeCase& c, std::ostream* out) {
  *out << c.time << " at " << int{c.offset} << "h";
}

class SeiTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(SeiTime, IsShownInTheCamerasLocalTime) {
  const TimeCase& c = GetParam();
  const auto info = find(h264_sei(record({.time = c.time, .offset = c.offset})));
  EXPECT_EQ(info, camera("Cam 1", c.date, c.clock, c.offset, c.time));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeiTime,
    ::testing::Values(TimeCase{kNov14th2023, -5, "11-14-2023", "17:13:20"},
                      TimeCase{kNov14th2023, 0, "11-14-2023", "22:13:20"},
                      TimeCase{0, -5, "12-31-1969", "19:00:00"},
                      TimeCase{0, -128, "12-26-1969", "16:00:00"},
                      TimeCase{4294967295, 127, "02-12-2106", "13:28:15"},
                      // 2024-02-29 23:30:00 UTC, carried into March and back a day
                      TimeCase{1709249400, 1, "03-01-2024", "00:30:00"},
                      TimeCase{1709249400, -24, "02-28-2024", "23:30:00"},
                      // time bytes 00 00 00 65, 00 00 03 65 and 00 00 01 00: written escaped
                      TimeCase{0x65000000, -5, "09-12-2023", "01:06:56"},
                      TimeCase{0x65030000, 0, "09-14-2023", "12:43:44"},
                      TimeCase{0x00010000, 0, "01-01-1970", "18:12:16"}));

struct NameCase {
  std::string raw;
  std::string shown;
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.raw);
}

class SeiName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SeiName, IsDecodedTrimmedAndStrippedOfUnprintables) {
  const auto info = find(hevc_sei(record({.name = GetParam().raw})));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->camera_name, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeiName,
    ::testing::Values(
        NameCase{"Cam 1", "Cam 1"}, NameCase{"", ""}, NameCase{" \t Cam 1 \r\n", "Cam 1"},
        // no-break space, line separator, ideographic space
        NameCase{"\xC2\xA0"
                 "Cam 1\xE2\x80\xA8\xE3\x80\x80",
                 "Cam 1"},
        // separators by bidi class: file/unit separator, vertical tab, form feed, next line
        NameCase{"\x1C\x1F Cam 1\x0B\x0C\xC2\x85", "Cam 1"},
        // a control character is not white space, so it shields the spaces next to it
        NameCase{"\x01  Cam 1", "  Cam 1"}, NameCase{"Cam 1  \x7F", "Cam 1  "},
        // tab, no-break space and zero-width space inside go; the plain space stays
        NameCase{"Ca\tm\xC2\xA0X\xE2\x80\x8B 1", "CamX 1"},
        NameCase{"K\xC3\xA4mera \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xA5",
                 "K\xC3\xA4mera \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xA5"},
        // private use and unassigned characters
        NameCase{"\xEE\x80\x80"
                 "Cam\xCD\xB8",
                 "Cam"},
        // invalid bytes, cut-off, overlong, surrogate and out-of-range sequences are dropped
        NameCase{"Ca\xFFm\xE2\x82", "Cam"},
        NameCase{"\xE2\x82"
                 "A\xC0\xAF"
                 "B\xED\xA0\x80"
                 "C\xF4\x90\x80\x80"
                 "D\xF0\x9F\x8E",
                 "ABCD"},
        // dropped before trimming, so the spaces behind an invalid byte are trimmed too
        NameCase{"\xFF  Cam", "Cam"}));

struct NameEndCase {
  std::string label;
  Bytes payload;
  std::string name;
};

void PrintTo(const NameEndCase& c, std::ostream* out) {
  *out << c.label;
}

// A name of the field's full 32 bytes, with the offset byte FB after it and bytes after that.
Bytes full_name_record(const std::string& after_offset, std::size_t length) {
  Bytes payload = record({.name = std::string(32, 'N'), .offset = -5, .length = length});
  std::copy(after_offset.begin(), after_offset.end(), payload.begin() + 61);
  return payload;
}

class SeiNameEnd : public ::testing::TestWithParam<NameEndCase> {};

TEST_P(SeiNameEnd, IsTheFirstZeroByteOrThePayloadsEnd) {
  const auto info = find(cat({h264_sei(GetParam().payload), kNextUnit, bytes_of("MORE TEXT")}));
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, camera(GetParam().name, "11-14-2023", "17:13:20", -5));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeiNameEnd,
    ::testing::Values(
        NameEndCase{"FirstZero", record({.name = std::string("Cam\0junk", 8)}), "Cam"},
        // The offset byte FB is not valid UTF-8 on its own, so the name just loses it.
        NameEndCase{"ZeroAfterTheOffsetByte", full_name_record("XYZ", 70),
                    std::string(32, 'N') + "XYZ"},
        NameEndCase{"PayloadEnd", full_name_record("PPP", 64), std::string(32, 'N') + "PPP"}),
    [](const auto& info) { return info.param.label; });

struct CandidateCase {
  std::string label;
  Bytes payload;
  bool matches;
  bool decodes;
};

void PrintTo(const CandidateCase& c, std::ostream* out) {
  *out << c.label;
}

class SeiCandidate : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(SeiCandidate, NeedsSignatureAndLengthAndDecodesOnlyWithAnOffsetByte) {
  const CandidateCase& c = GetParam();
  const SeiScan scan = detailed(h264_sei(c.payload));
  ASSERT_EQ(scan.messages.size(), 1u);
  EXPECT_EQ(scan.messages[0].verdict != Verdict::not_camera, c.matches);
  EXPECT_EQ(scan.record.has_value(), c.decodes);
  EXPECT_EQ(find_sei(h264_sei(c.payload)), scan.record);
}

Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeiCandidate,
    ::testing::Values(
        CandidateCase{"Length48", record({.length = 48}), false, false},
        CandidateCase{"Length49", record({.length = 49}), true, false},
        CandidateCase{"Length60", record({.length = 60}), true, false},
        CandidateCase{"Length61", record({.length = 61}), true, true},
        CandidateCase{"OtherIdentifier", with_byte(record({}), 15, 0xFE), false, false},
        CandidateCase{"OtherTag", with_byte(record({}), 19, 0xB3), false, false},
        CandidateCase{"UnreadBytesDoNotMatter", with_byte(record({}), 22, 0x00), true, true}),
    [](const auto& info) { return info.param.label; });

struct SizeCase {
  Bytes field;
  std::size_t size;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.size;
}

class SeiSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SeiSize, AddsUpTheFfRunAndTheByteAfterIt) {
  const SeiScan scan = detailed(cat({kH264Marker, GetParam().field, Bytes(600, 0x11)}));
  ASSERT_FALSE(scan.messages.empty());
  EXPECT_EQ(scan.messages[0].size, GetParam().size);
  EXPECT_EQ(scan.messages[0].preview, Bytes(std::min<std::size_t>(GetParam().size, 32), 0x11));
}

INSTANTIATE_TEST_SUITE_P(Table, SeiSize,
                         ::testing::Values(SizeCase{{0x00}, 0}, SizeCase{{0x14}, 20},
                                           SizeCase{{0xFE}, 254}, SizeCase{{0xFF, 0x00}, 255},
                                           SizeCase{{0xFF, 0xFF, 0x10}, 526}));

// A payload that runs past the buffer is cut at its end and decoded from what is there, when its
// bytes tell how they are read: all escapes looked alike, or a raw writer's zeros. When they
// could be either writer's, the next window, which sees the message whole, decides.
TEST(SeiParser, PayloadRunningPastTheBufferIsCutAtItsEnd) {
  Bytes full_name = record({.name = std::string(32, 'N'), .length = 526});
  std::fill(full_name.begin() + 61, full_name.end(), 0x5A);
  const struct {
    const char* label;
    Bytes message;
    std::optional<Shown> found;
  } cases[] = {
      {"nothing escaped", h264_sei(full_name),
       camera(std::string(32, 'N') + std::string(90 - 61, 'Z'), "11-14-2023", "17:13:20", -5)},
      {"raw writer", raw_h264_sei(record({.length = 526})),
       camera("Cam 1", "11-14-2023", "17:13:20", -5)},
      {"either writer", h264_sei(record({.length = 526})), std::nullopt},
  };
  for (const auto& c : cases) {
    const Bytes cut(c.message.begin(), c.message.begin() + 6 + 3 + 90);
    EXPECT_EQ(find(cut), c.found) << c.label;
  }
}

struct NothingCase {
  std::string label;
  Bytes data;
  std::size_t units_seen;
  std::optional<std::size_t> first_unit_at;
  std::vector<std::size_t> message_sizes;  // of the user-data messages met
};

void PrintTo(const NothingCase& c, std::ostream* out) {
  *out << c.label;
}

class SeiNothing : public ::testing::TestWithParam<NothingCase> {};

TEST_P(SeiNothing, IsReportedWithWhatTheScanMet) {
  const NothingCase& c = GetParam();
  const SeiScan scan = detailed(c.data);
  EXPECT_EQ(scan.record, std::nullopt);
  EXPECT_EQ(find_sei(c.data), std::nullopt);
  EXPECT_EQ(scan.units_seen, c.units_seen);
  EXPECT_EQ(scan.first_unit_at, c.first_unit_at);
  std::vector<std::size_t> sizes;
  for (const SeiMessageSeen& message : scan.messages) sizes.push_back(message.size);
  EXPECT_EQ(sizes, c.message_sizes);
}

// The lines of scans that find nothing: the first unit met, if any, what stopped a message, and
// the count.
TEST(SeiParser, NothingFoundIsLoggedWithTheUnitsMet) {
  const Bytes cut_by_the_window =
      cat({kShortH264Marker,
           clip::add_emulation_prevention(
               cat({size_field(61), record({.name = std::string(30, 'N'), .length = 60})})),
           {0x03}});
  const struct {
    const char* label;
    Bytes data;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", {}, {"  Total SEI NAL units found: 0"}},
      {"hevc unit cut in its size field",
       cat({{0x42}, kHevcMarker, {0xFF, 0xFF}}),
       {"  Found HEVC SEI at position 1", "  Total SEI NAL units found: 1"}},
      {"message the window cut",
       cut_by_the_window,
       {"  Found H.264 SEI at position 0",
        "  Parse error: the bytes end before the message shows whether its writer escaped it; "
        "the next window holds it whole",
        "  Total SEI NAL units found: 1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_lines(c.data), c.lines) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeiNothing,
    ::testing::Values(
        NothingCase{"Empty", {}, 0, std::nullopt, {}},
        NothingCase{
            "NoMarker", bytes_of("plain bytes \x01\x01 with no start code"), 0, std::nullopt, {}},
        NothingCase{"HeaderCutShort", {0x00, 0x00, 0x00, 0x01, 0x4E}, 0, std::nullopt, {}},
        NothingCase{"HevcSeiOfAnotherLayer",
                    cat({{0x00, 0x00, 0x00, 0x01, 0x4F, 0x01, 0x05, 70}, record({.length = 70})}),
                    0,
                    std::nullopt,
                    {}},
        NothingCase{"MarkerWithoutMessages", {0x00, 0x00, 0x00, 0x01, 0x06}, 1, 0, {}},
        NothingCase{"SizeFieldWouldStartAtTheEnd", kH264Marker, 1, 0, {}},
        NothingCase{"FfRunReachesTheEnd", cat({{0x42}, kHevcMarker, {0xFF, 0xFF}}), 1, 1, {}},
        NothingCase{"StartCodeAfterAZeroByte",
                    {0x00, 0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x00},
                    1,
                    1,
                    {0}}),
    [](const auto& info) { return info.param.label; });

TEST(SeiParser, EarliestMarkerIsExaminedFirstWhateverItsKind) {
  const Bytes hevc = hevc_sei(record({.name = "HEVC cam"}));
  const Bytes h264 = h264_sei(record({.name = "H264 cam"}));
  const Bytes gap = cat({kNextUnit, Bytes(30, 0x22)});
  const SeiScan hevc_first = detailed(cat({Bytes(40, 0x22), hevc, gap, h264}));
  ASSERT_TRUE(hevc_first.record);
  EXPECT_EQ(hevc_first.record->camera_name, "HEVC cam");
  EXPECT_EQ(hevc_first.first_unit_at, 40u);
  EXPECT_EQ(hevc_first.first_unit_codec, VideoCodec::hevc);
  const auto h264_first = find(cat({h264, gap, hevc}));
  ASSERT_TRUE(h264_first);
  EXPECT_EQ(h264_first->camera_name, "H264 cam");
}

struct StartCodeCase {
  std::string label;
  Bytes data;
  VideoCodec codec;
  std::size_t at;
};

void PrintTo(const StartCodeCase& c, std::ostream* out) {
  *out << c.label;
}

class SeiStartCode : public ::testing::TestWithParam<StartCodeCase> {};

TEST_P(SeiStartCode, OfThreeOrFourBytesOpensAMarkerAtItsFirstByte) {
  const SeiScan scan = detailed(GetParam().data);
  EXPECT_EQ(scan.first_unit_at, GetParam().at);
  EXPECT_EQ(scan.first_unit_codec, GetParam().codec);
  EXPECT_EQ(scan.record, camera("Cam 1", "11-14-2023", "17:13:20", -5));
  EXPECT_EQ(find(GetParam().data), scan.record);
}

// How h264_mp4toannexb writes a keyframe: parameter sets behind four-byte start codes, every
// later unit of the packet behind a three-byte one.
const Bytes kParameterSets{0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x0D, 0xAC,
                           0x00, 0x00, 0x00, 0x01, 0x68, 0xEE, 0x3C, 0xB0};

INSTANTIATE_TEST_SUITE_P(
    Table, SeiStartCode,
    ::testing::Values(
        StartCodeCase{"FourByteH264", h264_sei(record({})), VideoCodec::h264, 0},
        StartCodeCase{"FourByteHevc", cat({{0x11}, hevc_sei(record({}))}), VideoCodec::hevc, 1},
        StartCodeCase{"ThreeByteH264AtTheStart", sei_nal(kShortH264Marker, record({})),
                      VideoCodec::h264, 0},
        StartCodeCase{"ThreeByteH264AfterParameterSets",
                      cat({kParameterSets, sei_nal(kShortH264Marker, record({}))}),
                      VideoCodec::h264, 17},
        StartCodeCase{"ThreeByteHevc", cat({{0x11, 0x22}, sei_nal(kShortHevcMarker, record({}))}),
                      VideoCodec::hevc, 2},
        // Zero bytes may pad the stream between units; only the one next to 00 00 01 belongs to
        // the start code.
        StartCodeCase{"AfterPaddingZeros", cat({{0x11, 0x00, 0x00}, h264_sei(record({}))}),
                      VideoCodec::h264, 3}),
    [](const auto& info) { return info.param.label; });

TEST(SeiParser, StreamOrderDecidesBetweenThreeAndFourByteStartCodes) {
  const Bytes gap = cat({kNextUnit, Bytes(30, 0x22)});
  const Bytes short_h264 = sei_nal(kShortH264Marker, record({.name = "Short"}));
  const Bytes long_hevc = hevc_sei(record({.name = "Long"}));
  const auto short_first = find(cat({gap, short_h264, gap, long_hevc}));
  ASSERT_TRUE(short_first);
  EXPECT_EQ(short_first->camera_name, "Short");
  const auto long_first = find(cat({gap, long_hevc, gap, short_h264}));
  ASSERT_TRUE(long_first);
  EXPECT_EQ(long_first->camera_name, "Long");
}

struct EscapeCase {
  std::string label;
  std::string name;
  std::int8_t offset;
  Shown shown;
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
  *out << c.label;
}

std::size_t escapes_in(const Bytes& escaped) {
  std::size_t count = 0;
  for (std::size_t i = 2; i < escaped.size(); ++i) {
    if (escaped[i - 2] == 0 && escaped[i - 1] == 0 && escaped[i] == 0x03) ++count;
  }
  return count;
}

class SeiEscape : public ::testing::TestWithParam<EscapeCase> {};

// A name padded with zero bytes makes the writer escape the padding, and the offset byte after
// it when that is 0 to 3.
TEST_P(SeiEscape, IsTakenOutBeforeTheFieldsAreRead) {
  const Bytes nal = h264_sei(record({.name = GetParam().name, .offset = GetParam().offset}));
  ASSERT_GT(escapes_in(nal), 0u);
  EXPECT_EQ(find(nal), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeiEscape,
    ::testing::Values(
        EscapeCase{"Offset0", "Cam 1", 0, camera("Cam 1", "11-14-2023", "22:13:20", 0)},
        EscapeCase{"Offset1", "Cam 1", 1, camera("Cam 1", "11-14-2023", "23:13:20", 1)},
        EscapeCase{"Offset2", "Cam 1", 2, camera("Cam 1", "11-15-2023", "00:13:20", 2)},
        EscapeCase{"Offset3", "Cam 1", 3, camera("Cam 1", "11-15-2023", "01:13:20", 3)},
        EscapeCase{"OffsetMinus5", "Cam 1", -5, camera("Cam 1", "11-14-2023", "17:13:20", -5)},
        // two zero bytes of padding, then the escape right before the offset byte
        EscapeCase{"LongNameOffset1", std::string(30, 'N'), 1,
                   camera(std::string(30, 'N'), "11-14-2023", "23:13:20", 1)}),
    [](const auto& info) { return info.param.label; });

TEST(SeiParser, EscapeAfterTheSizeFieldCountsTheSizesZeroByte) {
  // Size 255 is FF 00; a payload opening with 00 01 then needs an escape between the two.
  const Bytes data = cat({kH264Marker, {0xFF, 0x00, 0x00, 0x03, 0x01}, Bytes(253, 0x11), {0x80}});
  const SeiScan scan = detailed(data);
  ASSERT_EQ(scan.messages.size(), 1u);
  EXPECT_EQ(scan.messages[0].size, 255u);
  EXPECT_EQ(scan.messages[0].preview, cat({{0x00, 0x01}, Bytes(30, 0x11)}));
}

struct UnitEndCase {
  std::string label;
  Bytes after;
  Verdict verdict;
};

void PrintTo(const UnitEndCase& c, std::ostream* out) {
  *out << c.label;
}

class SeiUnitEnd : public ::testing::TestWithParam<UnitEndCase> {};

// The size claims 61 bytes, but the unit ends after 60 whose last two are zero, so its writer
// closed it with 03. That 03 is no offset byte, and neither is a byte of the next unit. Where the
// buffer ends there, it cannot tell yet which writer it was: the next window does.
TEST_P(SeiUnitEnd, EndsThePayloadAndItsLastEscapeIsDropped) {
  const Bytes payload = record({.name = std::string(30, 'N'), .length = 60});
  const Bytes data = cat({kShortH264Marker,
                          clip::add_emulation_prevention(cat({size_field(61), payload})),
                          {0x03},
                          GetParam().after});
  ASSERT_EQ(Bytes(data.end() - 3 - static_cast<std::ptrdiff_t>(GetParam().after.size()),
                  data.end() - static_cast<std::ptrdiff_t>(GetParam().after.size())),
            (Bytes{0x00, 0x00, 0x03}));
  const SeiScan scan = detailed(data);
  EXPECT_EQ(scan.record, std::nullopt);
  EXPECT_EQ(verdicts(scan), std::vector<Verdict>{GetParam().verdict});
  if (GetParam().verdict == Verdict::cut_short) {
    EXPECT_EQ(scan.messages[0].payload_bytes, 60u);
  }
  EXPECT_EQ(find_sei(data), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, SeiUnitEnd,
                         ::testing::Values(UnitEndCase{"AtTheBuffersEnd", {}, Verdict::undecided},
                                           UnitEndCase{"BeforeAFourByteStartCode",
                                                       {0x00, 0x00, 0x00, 0x01, 0x41, 0x9A},
                                                       Verdict::cut_short},
                                           UnitEndCase{"BeforeAThreeByteStartCode",
                                                       {0x00, 0x00, 0x01, 0x41, 0x9A},
                                                       Verdict::cut_short}),
                         [](const auto& info) { return info.param.label; });

// The extraction scans a window that ends where its block does, then the next window, which
// begins with the end of the one before. A message cut inside or after an escape by the first
// window's end must give nothing there rather than a wrong record (until the unit's end is seen,
// 00 00 03 01 may as well be a raw writer's offset byte 03), and be read whole in the second.
TEST(SeiParser, EscapeCutByTheWindowsEndIsReadWholeInTheNextWindow) {
  const std::string name(30, 'N');  // two zero bytes of padding, then the offset byte
  const Bytes message = h264_sei(record({.name = name, .offset = 1}));
  const Bytes stream = cat({Bytes(50, 0x22), message, kNextUnit, Bytes(50, 0x22)});
  const Bytes escaped_offset{0x00, 0x00, 0x03, 0x01};
  const auto escape =
      std::search(stream.begin(), stream.end(), escaped_offset.begin(), escaped_offset.end());
  ASSERT_NE(escape, stream.end());
  const Shown whole = camera(name, "11-14-2023", "23:13:20", 1);
  constexpr std::size_t kCarryOver = 100000;
  for (std::size_t cut = 1; cut <= escaped_offset.size(); ++cut) {
    const auto end = escape + static_cast<std::ptrdiff_t>(cut);
    const Bytes first(stream.begin(), end);
    const Bytes second(end - static_cast<std::ptrdiff_t>(std::min(first.size(), kCarryOver)),
                       stream.end());
    EXPECT_EQ(find(first), std::nullopt) << "cut after " << cut << " bytes of the escape";
    EXPECT_EQ(find(second), whole) << "cut after " << cut << " bytes of the escape";
  }
}

TEST(SeiParser, FirstRecordThatDecodesWins) {
  const Bytes data =
      cat({encoder_sei(), h264_sei(record({.name = "Short", .length = 60})),
           hevc_sei(record({.name = "First"})), h264_sei(record({.name = "Second"}))});
  const auto info = find(data);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->camera_name, "First");
}

TEST(SeiParser, ScanResumesJustAfterTheMarkerNotAfterItsPayload) {
  // The encoder's message claims 300 bytes, which hold a whole camera message.
  const Bytes inner = h264_sei(record({.name = "Nested"}));
  const Bytes outer = cat({kH264Marker,
                           size_field(300),
                           Bytes(10, 0x33),
                           inner,
                           {0x00},
                           Bytes(300 - 10 - inner.size() - 1, 0x33)});
  const auto info = find(outer);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->camera_name, "Nested");
}

TEST(SeiParser, DebugTraceOfASuccessfulSearch) {
  const Bytes data = cat({Bytes(5, 0x44), h264_sei(record({}))});
  const std::vector<std::string> expected{
      "  Found H.264 SEI at position 5",
      "  SEI #1: size=64, first 32 bytes: "
      "aaffaaffaaffaaffaaffaaffaaffaaffaaaaabb25a5a5a5a00f1536543616d20",
      "  Found pattern match in SEI #1",
      "  Timestamp bytes: 00f15365",
      "  GMT offset: -5",
      "  Camera name: 'Cam 1'",
      "  Timestamp value: 1700000000",
      "  SUCCESS: 'Cam 1', 11-14-2023, 17:13:20, GMT offset -5",
  };
  EXPECT_EQ(debug_lines(data), expected);
}

TEST(SeiParser, DebugTraceDetailsOnlyTheFirstThreeMessagesAndReportsFailures) {
  const Bytes data = cat({encoder_sei(), encoder_sei(), encoder_sei(), encoder_sei(),
                          h264_sei(record({.time = 0, .length = 60}))});
  const std::string encoder_preview =
      " first 32 bytes: dc45e9bde6d948b7962cd820d923eeef78323634202d20636f72652031363420";
  const std::vector<std::string> expected{
      "  Found H.264 SEI at position 0",
      "  SEI #1: size=71," + encoder_preview,
      "  SEI #2: size=71," + encoder_preview,
      "  SEI #3: size=71," + encoder_preview,
      "  Found pattern match in SEI #5",
      "  Timestamp bytes: 00000000",
      "  Parse error: payload of 60 bytes ends before its UTC offset byte",
      "  Total SEI NAL units found: 5",
  };
  EXPECT_EQ(debug_lines(data), expected);
}

TEST(SeiParser, CountsEveryMarkerInAWindowDenseWithThem) {
  constexpr std::size_t kBlock = 64;
  constexpr std::size_t kBlocks = (1 << 20) / kBlock;
  Bytes data;
  data.reserve(kBlocks * kBlock);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    const Bytes& marker = i % 2 == 0 ? kH264Marker : kHevcMarker;
    const std::size_t filler = kBlock - marker.size() - 1;
    data.insert(data.end(), marker.begin(), marker.end());
    data.push_back(static_cast<std::uint8_t>(filler));
    data.insert(data.end(), filler, 0x5A);
  }
  const SeiScan scan = detailed(data);
  EXPECT_EQ(scan.units_seen, kBlocks);
  EXPECT_EQ(scan.messages.size(), 3u);
}

// The scan finds a marker by its 01 byte and looks back from there; a marker must be seen
// wherever it falls, next to the buffer's start and end included.
TEST(SeiParser, SeesAMarkerAtEveryOffset) {
  for (std::size_t offset = 0; offset < 200; ++offset) {
    for (const bool hevc : {false, true}) {
      const Bytes& marker = hevc ? kHevcMarker : kH264Marker;
      const VideoCodec codec = hevc ? VideoCodec::hevc : VideoCodec::h264;
      const Bytes zeros(offset, 0x00);
      const Bytes message = hevc ? hevc_sei(record({})) : h264_sei(record({}));
      const SeiScan whole = detailed(cat({zeros, message}));
      EXPECT_EQ(whole.first_unit_at, offset);
      EXPECT_EQ(whole.first_unit_codec, codec);
      EXPECT_EQ(whole.record, camera("Cam 1", "11-14-2023", "17:13:20", -5));
      const SeiScan cut = detailed(cat({zeros, marker}));
      EXPECT_EQ(cut.first_unit_at, offset);
      EXPECT_EQ(cut.first_unit_codec, codec);
      EXPECT_EQ(cut.units_seen, 1u);
      EXPECT_EQ(cut.record, std::nullopt);
    }
  }
}

// The markers a plain byte-by-byte walk meets: each 00 00 01 followed by an H.264 SEI header
// (06) or an HEVC prefix or suffix SEI header of layer 0 (4E or 50, then 01 to 07).
std::size_t markers_walked(const Bytes& data) {
  std::size_t count = 0;
  for (std::size_t start = 0; start + 3 < data.size(); ++start) {
    if (data[start] != 0 || data[start + 1] != 0 || data[start + 2] != 1) continue;
    const std::uint8_t first = data[start + 3];
    const bool hevc = (first == 0x4E || first == 0x50) && start + 4 < data.size() &&
                      data[start + 4] >= 0x01 && data[start + 4] <= 0x07;
    if (first == 0x06 || hevc) ++count;
  }
  return count;
}

TEST(SeiParser, CountsTheMarkersABytewiseWalkMeets) {
  std::mt19937 random(20240611);
  const Bytes alphabet{0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x06, 0x4E, 0x50, 0xFF, 0x33};
  for (int round = 0; round < 2000; ++round) {
    Bytes data(random() % 400);
    for (std::uint8_t& byte : data) byte = alphabet[random() % alphabet.size()];
    for (std::size_t planted = random() % 5; planted > 0 && !data.empty(); --planted) {
      const std::array<const Bytes*, 4> markers{&kH264Marker, &kHevcMarker, &kShortH264Marker,
                                                &kShortHevcMarker};
      const Bytes& marker = *markers[random() % markers.size()];
      const std::size_t at = random() % data.size();
      std::copy_n(marker.begin(), std::min(marker.size(), data.size() - at), data.begin() + at);
    }
    EXPECT_EQ(scan_sei(data).units_seen, markers_walked(data)) << "round " << round;
  }
}

}  // namespace
}  // namespace marquill

namespace marquill {
namespace {

// One SEI unit from its NAL header on, holding the messages, as either writer stores it.
Bytes unit_of(clip::Codec codec, clip::SeiPlace place,
              const std::vector<clip::SeiMessage>& messages, clip::Writer writer) {
  Bytes unit = clip::sei_nal_unit(codec, place, messages, writer);
  unit.erase(unit.begin(), unit.begin() + 4);  // the start code
  return unit;
}

// The unit read both ways the system meets it: stored whole in an MP4 sample, and in the
// start-code stream FFmpeg copies out, followed by the next unit. Both must agree.
std::optional<SeiInfo> read_both_ways(const Bytes& unit, clip::Codec codec) {
  const std::optional<SeiInfo> whole =
      scan_sei_in_nal_unit(unit, codec == clip::Codec::h264 ? VideoCodec::h264 : VideoCodec::hevc)
          .record;
  EXPECT_EQ(find(cat({{0x00, 0x00, 0x00, 0x01}, unit, kNextUnit})), whole);
  return whole;
}

struct FieldCase {
  std::string label;
  Record fields;
  Shown shown;
};

void PrintTo(const FieldCase& c, std::ostream* out) {
  *out << c.label;
}

using WriterParam = std::tuple<clip::Writer, clip::Codec, FieldCase>;

class SeiWriter : public ::testing::TestWithParam<WriterParam> {};

// Escaping and raw writers give the same fields; zero bytes a raw writer leaves standing never
// end its message.
TEST_P(SeiWriter, GivesTheSameRecordForTheSameFields) {
  const auto& [writer, codec, c] = GetParam();
  const Bytes unit = unit_of(codec, clip::SeiPlace::prefix, {{5, record(c.fields)}}, writer);
  EXPECT_EQ(read_both_ways(unit, codec), c.shown);
  // Every case's payload holds zero runs, which an escaping writer escapes.
  EXPECT_EQ(
      scan_sei_in_nal_unit(unit, codec == clip::Codec::h264 ? VideoCodec::h264 : VideoCodec::hevc)
          .reading,
      writer == clip::Writer::raw ? PayloadReading::as_stored : PayloadReading::escaped);
}

std::vector<FieldCase> field_cases() {
  return {
      {"ZeroPaddedName", {}, camera("Cam 1", "11-14-2023", "17:13:20", -5)},
      {"StartTime0", {.time = 0, .offset = 0}, camera("Cam 1", "01-01-1970", "00:00:00", 0, 0)},
      {"TimeBytes000001",
       {.time = 0x65010000, .offset = 0},
       camera("Cam 1", "09-13-2023", "00:19:12", 0, 0x65010000)},
      {"TimeBytes000002",
       {.time = 0x65020000, .offset = 0},
       camera("Cam 1", "09-13-2023", "18:31:28", 0, 0x65020000)},
      {"TimeBytes000003",
       {.time = 0x65030000, .offset = 0},
       camera("Cam 1", "09-14-2023", "12:43:44", 0, 0x65030000)},
      {"OffsetByte0", {.offset = 0}, camera("Cam 1", "11-14-2023", "22:13:20", 0)},
      // Nothing but 00 00 03 stands in a raw writer's payload: its padding, then offset byte 3.
      {"PaddingThenOffset3",
       {.name = std::string(30, 'N'), .offset = 3, .length = 61},
       camera(std::string(30, 'N'), "11-15-2023", "01:13:20", 3)},
      // The same in the time bytes, with a name filling its field.
      {"FullNameTimeBytes000003",
       {.name = std::string(32, 'N'), .time = 0x65030000, .offset = 1, .length = 61},
       camera(std::string(32, 'N'), "09-14-2023", "13:43:44", 1, 0x65030000)},
  };
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeiWriter,
    ::testing::Combine(::testing::Values(clip::Writer::escaping, clip::Writer::raw),
                       ::testing::Values(clip::Codec::h264, clip::Codec::hevc),
                       ::testing::ValuesIn(field_cases())),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == clip::Writer::raw ? "Raw" : "Escaping") +
             (std::get<1>(info.param) == clip::Codec::h264 ? "H264" : "Hevc") +
             std::get<2>(info.param).label;
    });

class SeiLayout : public ::testing::TestWithParam<clip::Writer> {};

// Encoders bundle messages into one unit; HEVC also carries SEI after the picture.
TEST_P(SeiLayout, CameraMessageIsFoundAfterOthersAndInSuffixUnits) {
  const Shown shown = camera("Cam 1", "11-14-2023", "17:13:20", -5);
  for (const clip::Codec codec : {clip::Codec::h264, clip::Codec::hevc}) {
    std::vector<clip::SeiMessage> packed = clip::messages_before_camera(codec, 40);
    packed.insert(packed.begin() + 1, {0x01, {0x00, 0x00, 0x00, 0x10}});  // a timing message
    packed.push_back({5, record({})});
    EXPECT_EQ(read_both_ways(unit_of(codec, clip::SeiPlace::prefix, packed, GetParam()), codec),
              shown);
  }
  EXPECT_EQ(read_both_ways(
                unit_of(clip::Codec::hevc, clip::SeiPlace::suffix, {{5, record({})}}, GetParam()),
                clip::Codec::hevc),
            shown);
}

// The first camera record in stream order wins, also within one unit, and a message that is
// not the camera's, or one too short to decode, is passed over.
TEST_P(SeiLayout, FirstRecordInTheUnitWins) {
  const std::vector<clip::SeiMessage> messages = {{5, record({.name = "Short", .length = 60})},
                                                  {5, record({.name = "First"})},
                                                  {5, record({.name = "Second"})}};
  const auto info = read_both_ways(
      unit_of(clip::Codec::h264, clip::SeiPlace::prefix, messages, GetParam()), clip::Codec::h264);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->camera_name, "First");
}

INSTANTIATE_TEST_SUITE_P(Writers, SeiLayout,
                         ::testing::Values(clip::Writer::escaping, clip::Writer::raw),
                         [](const auto& info) {
                           return info.param == clip::Writer::raw ? "Raw" : "Escaping";
                         });

TEST(SeiParser, OnlySeiUnitsAreRead) {
  const Bytes payload = record({});
  const Bytes h264 =
      unit_of(clip::Codec::h264, clip::SeiPlace::prefix, {{5, payload}}, clip::Writer::escaping);
  const Bytes hevc =
      unit_of(clip::Codec::hevc, clip::SeiPlace::prefix, {{5, payload}}, clip::Writer::escaping);
  // Read: the unit was taken as an SEI unit, and its record found.
  const auto read = [](const Bytes& unit, VideoCodec codec) {
    const SeiScan scan = scan_sei_in_nal_unit(unit, codec);
    EXPECT_EQ(scan.units_seen == 1, scan.record.has_value());
    return scan.units_seen == 1;
  };
  EXPECT_TRUE(read(h264, VideoCodec::h264));
  EXPECT_TRUE(read(hevc, VideoCodec::hevc));
  EXPECT_FALSE(read(h264, VideoCodec::hevc));
  EXPECT_FALSE(read(hevc, VideoCodec::h264));
  EXPECT_FALSE(read(cat({{0x65}, Bytes(h264.begin() + 1, h264.end())}),
                    VideoCodec::h264));  // an IDR slice
  EXPECT_FALSE(read({}, VideoCodec::hevc));
}

// Where a payload holds no 00 00 0x with x at most 3, escaping changes nothing, and both writers'
// units read as the payload's bytes stand.
TEST(SeiParser, PayloadsWithoutZeroRunsReadTheSameFromEveryWriter) {
  std::mt19937 random(20261215);
  const Bytes alphabet{0x00, 0x01, 0x02, 0x03, 0x80, 0xFF, 0x41, 0x00};
  for (int round = 0; round < 3000; ++round) {
    Bytes payload = record({});
    payload.resize(61 + random() % 40);
    for (std::size_t i = 20; i < payload.size(); ++i) {
      payload[i] = alphabet[random() % alphabet.size()];
      if (i >= 22 && payload[i - 2] == 0 && payload[i - 1] == 0 && payload[i] <= 3) payload[i] = 4;
    }
    const clip::Codec codec = round % 2 == 0 ? clip::Codec::h264 : clip::Codec::hevc;
    const auto escaped = read_both_ways(
        unit_of(codec, clip::SeiPlace::prefix, {{5, payload}}, clip::Writer::escaping), codec);
    const auto raw = read_both_ways(
        unit_of(codec, clip::SeiPlace::prefix, {{5, payload}}, clip::Writer::raw), codec);
    ASSERT_TRUE(escaped) << "round " << round;
    EXPECT_EQ(escaped, raw) << "round " << round;
    EXPECT_EQ(escaped->start_utc, payload[24] | payload[25] << 8 | payload[26] << 16 |
                                      static_cast<std::int64_t>(payload[27]) << 24);
    EXPECT_EQ(escaped->gmt_offset, static_cast<std::int8_t>(payload[60]));
  }
}

}  // namespace
}  // namespace marquill
