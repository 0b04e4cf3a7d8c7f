/*
 * Checks the building of SEI units that carry a fixed-layout camera record, and their placement in
 * H.264 and HEVC byte streams, by comparing results with hand-written bytes. The tests follow the
 * data: a record becomes a payload, the payload is framed and escaped into a NAL unit, and the
 * unit is spliced into a stream at picture boundaries. Two local helpers support this, one joining
 * byte runs into expected streams and one undoing the escaping so results can be compared with the
 * original bytes. The stream tests share constant frame fragments, so changing one of those bytes
 * can move picture boundaries in several tests.
 */
#include "camera_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace marquill::clip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the parts in the order given, so an expected stream reads left to right as it would lie
// in the file. An empty part adds nothing.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Reverses the escaping independently of the code under test, by dropping a 0x03 that follows at
// least two zeros. For example, 00 00 03 00 00 03 00 comes back as five zeros.
Bytes remove_emulation_prevention(const Bytes& escaped) {
  Bytes out;
  int zeros = 0;
  for (std::uint8_t byte : escaped) {
    if (zeros >= 2 && byte == 0x03) {
      // The dropped byte breaks the run of zeros. Without the reset, a genuine 0x03 right after an
      // escape would be lost too: 00 00 03 03 must give 00 00 03.
      zeros = 0;
      continue;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

// One pair serves both directions: escaping rbsp must give escaped, and removing the escapes must
// give rbsp back.
struct EscapeCase {
  Bytes rbsp;
  Bytes escaped;
};

// After two zeros, only a next byte of 0x03 or below needs an escape, which is why 0x04 passes
// untouched. Two zeros at the very end get nothing appended.
TEST(EmulationPrevention, EscapesEveryPatternAStartCodeCouldBeReadFrom) {
  const EscapeCase cases[] = {
      {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00}},
      {{0x00, 0x00, 0x01}, {0x00, 0x00, 0x03, 0x01}},
      {{0x00, 0x00, 0x02}, {0x00, 0x00, 0x03, 0x02}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
      {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
      // The inserted byte starts a new count: four zeros need only one escape.
      {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00}},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}},
      {{0x00, 0x01, 0x00, 0x01}, {0x00, 0x01, 0x00, 0x01}},
      {{0xAA, 0x00, 0x00}, {0xAA, 0x00, 0x00}},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(add_emulation_prevention(c.rbsp), c.escaped);
    EXPECT_EQ(remove_emulation_prevention(c.escaped), c.rbsp);
  }
}

// The last byte is always below 255, since that is what ends the field. An exact multiple
// therefore needs a closing zero: 255 gives FF 00, while 509 = 255 + 254 gives FF FE.
TEST(SeiSizeField, WritesFfForEachFull255ThenTheRest) {
  const std::pair<std::size_t, Bytes> cases[] = {
      {0, {0x00}},         {64, {0x40}},        {254, {0xFE}},
      {255, {0xFF, 0x00}}, {509, {0xFF, 0xFE}}, {510, {0xFF, 0xFF, 0x00}},
  };
  for (const auto& [size, field] : cases) {
    EXPECT_EQ(sei_size_field(size), field) << size;
  }
  const Bytes large = sei_size_field(60000);
  // 60000 = 235 * 255 + 75, so there are 235 bytes of 0xFF and one final byte of 75.
  ASSERT_EQ(large.size(), 236u);
  EXPECT_EQ(large.back(), 60000 % 255);
}

TEST(CameraPayload, PutsEveryFieldAtItsFixedOffset) {
  const Bytes payload = camera_payload(
      {.name = "Cam 7", .start_time = 0x11223344, .gmt_offset = -5, .payload_length = 70});
  ASSERT_EQ(payload.size(), 70u);
  for (std::size_t i = 0; i < 16; i += 2) {
    EXPECT_EQ(payload[i], 0xAA);
    EXPECT_EQ(payload[i + 1], 0xFF);
  }
  EXPECT_EQ(Bytes(payload.begin() + 16, payload.begin() + 20), (Bytes{0xAA, 0xAA, 0xAB, 0xB2}));
  // The start time is stored least significant byte first, whatever the byte order of the host.
  EXPECT_EQ(Bytes(payload.begin() + 24, payload.begin() + 28), (Bytes{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(std::string(payload.begin() + 28, payload.begin() + 33), "Cam 7");
  EXPECT_EQ(payload[33], 0x00);
  // The offset is one signed byte in two's complement, so -5 is stored as 256 - 5 = 251, or 0xFB.
  EXPECT_EQ(payload[60], 0xFB);
}

// The name field covers offsets 28 to 59. "Cam" leaves 32 - 3 = 29 bytes to fill, and a 70-byte
// payload leaves 9 after the offset byte at 60. The byte after the name is the padding value
// itself, so a zero follows the name only when the padding is zero.
TEST(CameraPayload, FillsTheNameFieldAndTheTailWithThePaddingByte) {
  for (const std::uint8_t padding : {0x00, 0x20, 0xFF}) {
    const Bytes payload =
        camera_payload({.name = "Cam", .gmt_offset = 1, .payload_length = 70, .padding = padding});
    EXPECT_EQ(std::string(payload.begin() + 28, payload.begin() + 31), "Cam");
    EXPECT_EQ(Bytes(payload.begin() + 31, payload.begin() + 60), Bytes(29, padding));
    EXPECT_EQ(payload[60], 0x01);
    EXPECT_EQ(Bytes(payload.begin() + 61, payload.end()), Bytes(9, padding));
  }
}

// A 32-character name fills offsets 28 to 59 completely, with the GMT offset directly behind it. A
// reader must therefore stop at the field's width and not rely on finding a zero.
TEST(CameraPayload, TerminatesTheNameOnlyWhenItIsShorterThanItsField) {
  const std::string longest(32, 'N');
  const Bytes full = camera_payload({.name = longest, .gmt_offset = 3});
  EXPECT_EQ(std::string(full.begin() + 28, full.begin() + 60), longest);
  EXPECT_EQ(full[60], 0x03);

  const Bytes one_short = camera_payload({.name = std::string(31, 'N'), .gmt_offset = 3});
  EXPECT_EQ(one_short[59], 0x00);
  EXPECT_EQ(one_short[60], 0x03);
}

TEST(CameraPayload, RejectsWhatTheRecordCannotHold) {
  EXPECT_THROW(camera_payload({.name = std::string(33, 'N')}), std::invalid_argument);
  // Only the length changes between the two calls, which pins the limit: the GMT offset sits at
  // index 60, so 61 bytes is the shortest payload that still holds it.
  CameraRecord record;
  record.payload_length = 60;
  EXPECT_THROW(camera_payload(record), std::invalid_argument);
  record.payload_length = 61;
  EXPECT_EQ(camera_payload(record).size(), 61u);
}

TEST(CameraSeiNal, FramesThePayloadForEachCodec) {
  const Bytes payload = camera_payload({.name = "Cam 7", .padding = 0x55});  // nothing to escape
  // The body is the message type 0x05, the size 0x40 for the default 64-byte payload, the payload,
  // and 0x80 for the trailing bits. Both codecs share it; only the header differs, one byte for
  // H.264 and two for HEVC.
  const Bytes body = cat({{0x05, 0x40}, payload, {0x80}});
  EXPECT_EQ(camera_sei_nal(Codec::h264, payload), cat({{0x00, 0x00, 0x00, 0x01, 0x06}, body}));
  EXPECT_EQ(camera_sei_nal(Codec::hevc, payload),
            cat({{0x00, 0x00, 0x00, 0x01, 0x4E, 0x01}, body}));
}

TEST(CameraSeiNal, EscapesZerosSoTheUnitHoldsNoStartCode) {
  // The explicit length of 3 keeps the zeros in the name; built from the pointer alone, the string
  // would end at the first zero and be empty.
  const Bytes payload = camera_payload({.name = std::string("\0\0\1", 3), .start_time = 0});
  const Bytes nal = camera_sei_nal(Codec::h264, payload);
  ASSERT_EQ(split_nal_units(nal).size(), 1u);
  EXPECT_EQ(split_nal_units(nal)[0].end, nal.size());
  // Skips the four start code bytes and the one header byte. The size byte is still 0x40 after
  // unescaping, so it counts payload bytes before escaping.
  EXPECT_EQ(remove_emulation_prevention(Bytes(nal.begin() + 5, nal.end())),
            cat({{0x05, 0x40}, payload, {0x80}}));
}

// Each unit ends where the next start code begins, and the extra zero of a four-byte code belongs
// to that code, not to the unit before it. The byte at index 0 precedes any start code and is part
// of no unit.
TEST(SplitNalUnits, FindsThreeAndFourByteStartCodesAfterLeadingBytes) {
  const Bytes stream{0x09, 0x00, 0x00, 0x00, 0x01, 0x67, 0xAA, 0x00, 0x00,
                     0x01, 0x68, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88};
  const auto units = split_nal_units(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].start_code, 1u);
  EXPECT_EQ(units[0].header, 5u);
  EXPECT_EQ(units[0].end, 7u);
  EXPECT_EQ(units[1].start_code, 7u);
  EXPECT_EQ(units[1].header, 10u);
  EXPECT_EQ(units[1].end, 12u);
  EXPECT_EQ(units[2].start_code, 12u);
  EXPECT_EQ(units[2].header, 16u);
  EXPECT_EQ(units[2].end, stream.size());
}

// The nal bytes begin at the unit header, without a start code.
struct PictureCase {
  Codec codec;
  Bytes nal;
  bool starts;
  bool keyframe;
};

// A first slice shows as a set top bit in the byte after the header: 0x88 and 0xAF have it, 0x40
// and 0x50 do not. The unit type must be checked as well, because the SEI byte 0x85 also has that
// bit set. The keyframe answer needs only the header, so a truncated unit can still be a keyframe
// slice while it cannot start a picture.
TEST(StartsPicture, TellsFirstSlicesFromEverythingElseAndKeyframesFromOtherFrames) {
  const PictureCase cases[] = {
      {Codec::h264, {0x65, 0x88}, true, true},          // IDR, first_mb_in_slice 0
      {Codec::h264, {0x41, 0x9A}, true, false},         // non-IDR, first_mb_in_slice 0
      {Codec::h264, {0x65, 0x40}, false, true},         // IDR, a later slice of the picture
      {Codec::h264, {0x06, 0x85}, false, false},        // SEI
      {Codec::h264, {0x67, 0xC0}, false, false},        // SPS
      {Codec::h264, {0x65}, false, true},               // truncated
      {Codec::hevc, {0x26, 0x01, 0xAF}, true, true},    // IDR_W_RADL, first slice segment
      {Codec::hevc, {0x2A, 0x01, 0xAF}, true, true},    // CRA, first slice segment
      {Codec::hevc, {0x02, 0x01, 0xD0}, true, false},   // TRAIL_R, first slice segment
      {Codec::hevc, {0x02, 0x01, 0x50}, false, false},  // TRAIL_R, a later slice segment
      {Codec::hevc, {0x4E, 0x01, 0x85}, false, false},  // prefix SEI
      {Codec::hevc, {0x40, 0x01, 0x8C}, false, false},  // VPS
      {Codec::hevc, {0x26, 0x01}, false, true},         // truncated
  };
  for (const PictureCase& c : cases) {
    const std::string label =
        (c.codec == Codec::h264 ? "h264 " : "hevc ") + std::to_string(c.nal[0]);
    EXPECT_EQ(starts_picture(c.codec, c.nal), c.starts) << label;
    EXPECT_EQ(is_keyframe_slice(c.codec, c.nal), c.keyframe) << label;
  }
}

// SPS, PPS and an encoder SEI, then frame 0 in two slices, frame 1 behind a three-byte start
// code, and frame 2.
const Bytes kParameterSets{0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x00, 0x01,
                           0x68, 0xCE, 0x00, 0x00, 0x01, 0x06, 0x05, 0x01, 0x77, 0x80};
// The second slice has 0x40 after its header, with the top bit clear, so both slices count as one
// frame.
const Bytes kFrame0{0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x11, 0x00, 0x00, 0x01, 0x65, 0x40, 0x22};
const Bytes kFrame1{0x00, 0x00, 0x01, 0x41, 0x9A, 0x33};
const Bytes kFrame2{0x00, 0x00, 0x00, 0x01, 0x41, 0x9A, 0x44};
// Frame 3, a keyframe again.
const Bytes kFrame3 = cat({kParameterSets, {0x00, 0x00, 0x01, 0x65, 0x88, 0x55}});

using Kind = FrameSelection::Kind;

// The unit goes between the parameter sets and the first slice's start code, never ahead of the
// parameter sets. A default selection takes every frame, the order of listed indices does not
// matter, and an index past the end, such as 9, leaves the stream unchanged.
TEST(InsertBeforeFrames, PutsTheUnitBeforeTheFirstSliceOfEachChosenFrame) {
  const Bytes stream = cat({kParameterSets, kFrame0, kFrame1, kFrame2, kFrame3});
  const Bytes sei{0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x01, 0xEE, 0x80};
  const Bytes frame3_with_sei = cat({kParameterSets, sei, {0x00, 0x00, 0x01, 0x65, 0x88, 0x55}});
  const std::pair<FrameSelection, Bytes> cases[] = {
      {{}, cat({kParameterSets, sei, kFrame0, sei, kFrame1, sei, kFrame2, frame3_with_sei})},
      {{.kind = Kind::listed, .frames = {}}, stream},
      {{.kind = Kind::listed, .frames = {1}},
       cat({kParameterSets, kFrame0, sei, kFrame1, kFrame2, kFrame3})},
      {{.kind = Kind::listed, .frames = {2, 0}},
       cat({kParameterSets, sei, kFrame0, kFrame1, sei, kFrame2, kFrame3})},
      {{.kind = Kind::listed, .frames = {9}}, stream},
      {{.kind = Kind::keyframes, .frames = {}},
       cat({kParameterSets, sei, kFrame0, kFrame1, kFrame2, frame3_with_sei})},
  };
  for (const auto& [selection, expected] : cases) {
    const Insertion insertion = insert_before_frames(Codec::h264, stream, sei, selection);
    EXPECT_EQ(insertion.stream, expected);
    // Counts the frames found in the stream, not those chosen, so it stays 4 even when nothing is
    // inserted.
    EXPECT_EQ(insertion.frame_count, 4u);
  }
}

// The idr and later_segment units together form frame 0, so index 1 means trail. Counting slice
// units instead would put the SEI in the middle of the first picture.
TEST(InsertBeforeFrames, CountsHevcFramesByTheirFirstSliceSegment) {
  const Bytes vps{0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0C};
  const Bytes idr{0x00, 0x00, 0x00, 0x01, 0x26, 0x01, 0xAF, 0x11};
  const Bytes later_segment{0x00, 0x00, 0x01, 0x26, 0x01, 0x50, 0x22};
  const Bytes trail{0x00, 0x00, 0x00, 0x01, 0x02, 0x01, 0xD0, 0x33};
  const Bytes sei = camera_sei_nal(Codec::hevc, camera_payload({}));
  const Insertion insertion =
      insert_before_frames(Codec::hevc, cat({vps, idr, later_segment, trail}), sei,
                           {.kind = Kind::listed, .frames = {1}});
  EXPECT_EQ(insertion.stream, cat({vps, idr, later_segment, sei, trail}));
  EXPECT_EQ(insertion.frame_count, 2u);
}

// Frame 0 has two slices, so the unit must wait for the second one. Frame 2 has no unit after it,
// so its copy lands at the end of the stream.
TEST(InsertAfterFrames, PutsTheUnitRightAfterTheLastSliceOfEachChosenFrame) {
  const Bytes stream = cat({kParameterSets, kFrame0, kFrame1, kFrame2});
  const Bytes suffix{0x00, 0x00, 0x00, 0x01, 0x50, 0x01, 0x05, 0x01, 0xEE, 0x80};
  const Insertion insertion =
      insert_after_frames(Codec::h264, stream, suffix, {.kind = Kind::listed, .frames = {0, 2}});
  EXPECT_EQ(insertion.stream, cat({kParameterSets, kFrame0, suffix, kFrame1, kFrame2, suffix}));
  EXPECT_EQ(insertion.inserted, 2u);
}

// The escaping writer escapes the whole unit; the raw writer leaves every byte as it stands and
// counts the size in those bytes. Messages follow one another, closed by the trailing bits.
TEST(SeiNalUnit, LaysOutEveryMessageForEachWriterAndPlace) {
  // The second payload holds 00 00 01, so the two writers differ by one inserted 0x03. Its size
  // byte stays 0x04 in both, although the escaped payload takes five bytes.
  const std::vector<SeiMessage> messages = {{0x06, {0x84}}, {0x05, {0xAB, 0x00, 0x00, 0x01}}};
  const Bytes rbsp{0x06, 0x01, 0x84, 0x05, 0x04, 0xAB, 0x00, 0x00, 0x01, 0x80};
  const Bytes escaped{0x06, 0x01, 0x84, 0x05, 0x04, 0xAB, 0x00, 0x00, 0x03, 0x01, 0x80};
  const Bytes start{0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(sei_nal_unit(Codec::h264, SeiPlace::prefix, messages, Writer::raw),
            cat({start, {0x06}, rbsp}));
  EXPECT_EQ(sei_nal_unit(Codec::h264, SeiPlace::prefix, messages, Writer::escaping),
            cat({start, {0x06}, escaped}));
  EXPECT_EQ(sei_nal_unit(Codec::hevc, SeiPlace::prefix, messages, Writer::raw),
            cat({start, {0x4E, 0x01}, rbsp}));
  EXPECT_EQ(sei_nal_unit(Codec::hevc, SeiPlace::suffix, messages, Writer::raw),
            cat({start, {0x50, 0x01}, rbsp}));
  // H.264 has no suffix SEI unit type, so the request is refused rather than written as a prefix.
  EXPECT_THROW(sei_nal_unit(Codec::h264, SeiPlace::suffix, messages, Writer::raw),
               std::invalid_argument);
}

// The placeholder passes through a start-code stream unchanged, so a raw writer's clip can be
// patched in the finished file at every place it went in.
TEST(PlaceholderPayload, NeedsNoEscapingAndIsReplacedWhereverItStands) {
  // 64 bytes matches the default payload length, so replacing the placeholder leaves the file size
  // and the position of the bytes around it unchanged.
  const Bytes placeholder = placeholder_payload(64);
  ASSERT_EQ(placeholder.size(), 64u);
  EXPECT_EQ(std::count(placeholder.begin(), placeholder.end(), 0), 0);
  EXPECT_EQ(add_emulation_prevention(placeholder), placeholder);
  const Bytes payload = camera_payload({});
  Bytes file = cat({{0x11}, placeholder, {0x22, 0x33}, placeholder});
  EXPECT_EQ(replace_all(file, placeholder, payload), 2u);
  EXPECT_EQ(file, cat({{0x11}, payload, {0x22, 0x33}, payload}));
  // A second pass finds nothing, which shows that both copies were overwritten and that the
  // payload does not itself contain the placeholder.
  EXPECT_EQ(replace_all(file, placeholder, payload), 0u);
}

}  // namespace
}  // namespace marquill::clip
