#include "metadata/sei_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace marquill {

void PrintTo(const SeiInfo& info, std::ostream* out) {
  *out << "{'" << info.camera_name << "', " << info.date << ", " << info.time << ", "
       << info.gmt_offset << "}";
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

Bytes h264_sei(const Bytes& payload) {
  return cat({kH264Marker, size_field(payload.size()), payload});
}
Bytes hevc_sei(const Bytes& payload) {
  return cat({kHevcMarker, size_field(payload.size()), payload});
}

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

SeiInfo camera(std::string name, std::string date, std::string time, int offset) {
  return SeiInfo{std::move(name), std::move(date), std::move(time), offset};
}

// Debug output must never change the answer, so every search is made both ways.
std::optional<SeiInfo> find(const Bytes& data) {
  const std::optional<SeiInfo> quiet = find_sei(data);
  CapturedLog captured;
  EXPECT_EQ(find_sei(data, &captured.target), quiet);
  return quiet;
}

std::vector<std::string> debug_lines(const Bytes& data) {
  CapturedLog captured;
  find_sei(data, &captured.target);
  return captured.entries;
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
  EXPECT_EQ(info, camera("Cam 1", c.date, c.clock, c.offset));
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
                      TimeCase{1709249400, -24, "02-28-2024", "23:30:00"}));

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

TEST(SeiParser, NameWithoutZeroRunsThroughTheOffsetByteToTheNextZero) {
  Bytes payload = record({.offset = -5, .length = 70});
  const std::string name(32, 'N');
  std::copy(name.begin(), name.end(), payload.begin() + 28);
  const Bytes tail = bytes_of("XYZ");
  std::copy(tail.begin(), tail.end(), payload.begin() + 61);
  // The offset byte 0xFB is not valid UTF-8 on its own, so the name just loses it.
  EXPECT_EQ(find(h264_sei(payload)), camera(name + "XYZ", "11-14-2023", "17:13:20", -5));
}

TEST(SeiParser, NameEndsWithThePayloadEvenWhenTheStreamGoesOn) {
  Bytes payload = record({.length = 64});
  std::fill(payload.begin() + 61, payload.end(), 'P');
  const auto info = find(cat({h264_sei(payload), bytes_of("MORE TEXT")}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->camera_name, "Cam 1");
}

TEST(SeiParser, NameStopsAtTheFirstZeroByte) {
  const auto info = find(h264_sei(record({.name = std::string("Cam\0junk", 8)})));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->camera_name, "Cam");
}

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
  CapturedLog captured;
  const auto info = find_sei(h264_sei(c.payload), &captured.target);
  EXPECT_EQ(captured.has("  Found pattern match in SEI #1"), c.matches);
  EXPECT_EQ(info.has_value(), c.decodes);
  EXPECT_EQ(find_sei(h264_sei(c.payload)), info);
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
  const auto lines = debug_lines(cat({kH264Marker, GetParam().field, Bytes(600, 0x11)}));
  const std::string preview(2 * std::min<std::size_t>(GetParam().size, 32), '1');
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "  SEI #1: size=" + std::to_string(GetParam().size) + ", first 32 bytes: " + preview);
}

INSTANTIATE_TEST_SUITE_P(Table, SeiSize,
                         ::testing::Values(SizeCase{{0x00}, 0}, SizeCase{{0x14}, 20},
                                           SizeCase{{0xFE}, 254}, SizeCase{{0xFF, 0x00}, 255},
                                           SizeCase{{0xFF, 0xFF, 0x10}, 526}));

TEST(SeiParser, PayloadRunningPastTheBufferIsCutAtItsEnd) {
  const Bytes message = h264_sei(record({.length = 526}));
  const Bytes cut(message.begin(), message.begin() + 3 + 6 + 70);
  EXPECT_EQ(find(cut), camera("Cam 1", "11-14-2023", "17:13:20", -5));
}

TEST(SeiParser, PayloadIsTakenWithItsEmulationPreventionBytes) {
  // The 03 stays in the unread bytes, so the time after it is read where it stands.
  Bytes payload = record({.name = "AB"});
  const Bytes escaped{0x00, 0x00, 0x03, 0x00};
  std::copy(escaped.begin(), escaped.end(), payload.begin() + 20);
  EXPECT_EQ(find(h264_sei(payload)), camera("AB", "11-14-2023", "17:13:20", -5));
}

struct NothingCase {
  std::string label;
  Bytes data;
  std::vector<std::string> lines;
};

void PrintTo(const NothingCase& c, std::ostream* out) {
  *out << c.label;
}

class SeiNothing : public ::testing::TestWithParam<NothingCase> {};

TEST_P(SeiNothing, IsReportedWithExactDetail) {
  EXPECT_EQ(find_sei(GetParam().data), std::nullopt);
  EXPECT_EQ(debug_lines(GetParam().data), GetParam().lines);
}

const std::string kNoneFound = "  Total SEI NAL units found: 0";

INSTANTIATE_TEST_SUITE_P(
    Table, SeiNothing,
    ::testing::Values(
        NothingCase{"Empty", {}, {kNoneFound}},
        NothingCase{"NoMarker", bytes_of("plain bytes \x01\x01 with no start code"), {kNoneFound}},
        NothingCase{"MarkerCutShort", {0x00, 0x00, 0x00, 0x01, 0x06}, {kNoneFound}},
        NothingCase{"ThreeByteStartCodeH264",
                    cat({{0x11},
                         Bytes(kH264Marker.begin() + 1, kH264Marker.end()),
                         {70},
                         record({.length = 70})}),
                    {kNoneFound}},
        NothingCase{"ThreeByteStartCodeHevc",
                    cat({{0x11},
                         Bytes(kHevcMarker.begin() + 1, kHevcMarker.end()),
                         {70},
                         record({.length = 70})}),
                    {kNoneFound}},
        NothingCase{"UserDataAfterAnotherMessage",
                    cat({{0x00, 0x00, 0x00, 0x01, 0x06, 0x01, 0x01, 0x80, 0x05, 70},
                         record({.length = 70})}),
                    {kNoneFound}},
        NothingCase{"HevcSuffixSei",
                    cat({{0x00, 0x00, 0x00, 0x01, 0x50, 0x01, 0x05, 70}, record({.length = 70})}),
                    {kNoneFound}},
        NothingCase{"SizeFieldWouldStartAtTheEnd",
                    kH264Marker,
                    {"  Found H.264 SEI at position 0", "  Total SEI NAL units found: 1"}},
        NothingCase{"FfRunReachesTheEnd",
                    cat({{0x42}, kHevcMarker, {0xFF, 0xFF}}),
                    {"  Found HEVC SEI at position 1", "  Total SEI NAL units found: 1"}},
        NothingCase{"StartCodeAfterAZeroByte",
                    {0x00, 0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x00},
                    {"  Found H.264 SEI at position 1",
                     "  SEI #1: size=0, first 32 bytes: ", "  Total SEI NAL units found: 1"}}),
    [](const auto& info) { return info.param.label; });

TEST(SeiParser, EarliestMarkerIsExaminedFirstWhateverItsKind) {
  const Bytes hevc = hevc_sei(record({.name = "HEVC cam"}));
  const Bytes h264 = h264_sei(record({.name = "H264 cam"}));
  const Bytes gap(30, 0x22);
  CapturedLog captured;
  const auto hevc_first = find_sei(cat({Bytes(40, 0x22), hevc, gap, h264}), &captured.target);
  ASSERT_TRUE(hevc_first);
  EXPECT_EQ(hevc_first->camera_name, "HEVC cam");
  EXPECT_EQ(captured.entries.front(), "  Found HEVC SEI at position 40");
  const auto h264_first = find(cat({h264, gap, hevc}));
  ASSERT_TRUE(h264_first);
  EXPECT_EQ(h264_first->camera_name, "H264 cam");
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
  const Bytes outer = cat(
      {kH264Marker, size_field(300), Bytes(10, 0x33), inner, Bytes(300 - 10 - inner.size(), 0x33)});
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
  const auto lines = debug_lines(data);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "  Total SEI NAL units found: " + std::to_string(kBlocks));
}

// The scan tests many positions at once; a marker must be seen wherever it falls against that
// grouping, the end of the buffer included.
TEST(SeiParser, SeesAMarkerAtEveryOffset) {
  for (std::size_t offset = 0; offset < 200; ++offset) {
    for (const bool hevc : {false, true}) {
      const Bytes& marker = hevc ? kHevcMarker : kH264Marker;
      const std::string found = std::string("  Found ") + (hevc ? "HEVC" : "H.264") +
                                " SEI at position " + std::to_string(offset);
      const Bytes zeros(offset, 0x00);
      const Bytes message = hevc ? hevc_sei(record({})) : h264_sei(record({}));
      const auto whole = debug_lines(cat({zeros, message}));
      EXPECT_EQ(whole.front(), found);
      EXPECT_EQ(whole.back(), "  SUCCESS: 'Cam 1', 11-14-2023, 17:13:20, GMT offset -5");
      const auto cut = debug_lines(cat({zeros, marker}));
      EXPECT_EQ(cut, (std::vector<std::string>{found, "  Total SEI NAL units found: 1"}));
    }
  }
}

// The markers a plain byte-by-byte walk meets, up to the first size field that runs off the end.
std::size_t markers_walked(const Bytes& data) {
  const auto at = [&data](std::size_t start, const Bytes& marker) {
    return data.size() - start >= marker.size() &&
           std::equal(marker.begin(), marker.end(), data.begin() + start);
  };
  std::size_t count = 0;
  for (std::size_t start = 0; start < data.size(); ++start) {
    std::size_t field = start;
    if (at(start, kH264Marker)) {
      field += kH264Marker.size();
    } else if (at(start, kHevcMarker)) {
      field += kHevcMarker.size();
    } else {
      continue;
    }
    ++count;
    while (field < data.size() && data[field] == 0xFF) ++field;
    if (field == data.size()) break;
  }
  return count;
}

TEST(SeiParser, CountsTheMarkersABytewiseWalkMeets) {
  std::mt19937 random(20240611);
  const Bytes alphabet{0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x06, 0x4E, 0xFF, 0x33};
  for (int round = 0; round < 2000; ++round) {
    Bytes data(random() % 400);
    for (std::uint8_t& byte : data) byte = alphabet[random() % alphabet.size()];
    for (std::size_t planted = random() % 5; planted > 0 && !data.empty(); --planted) {
      const Bytes& marker = random() % 2 == 0 ? kH264Marker : kHevcMarker;
      const std::size_t at = random() % data.size();
      std::copy_n(marker.begin(), std::min(marker.size(), data.size() - at), data.begin() + at);
    }
    EXPECT_EQ(debug_lines(data).back(),
              "  Total SEI NAL units found: " + std::to_string(markers_walked(data)))
        << "round " << round;
  }
}

}  // namespace
}  // namespace marquill
