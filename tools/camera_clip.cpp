/*
 * Builds and alters H.264 and HEVC streams and MP4 files held in memory. For streams, a camera
 * record is laid out as a payload, wrapped as an SEI message, escaped, given a start code and
 * inserted before or after the slices of the selected frames. For MP4 files, boxes are rewritten
 * to widen chunk offsets, change the described picture size, empty the second track or pack the
 * movie box. The functions share no state and throw std::invalid_argument for input they refuse.
 * Chunk offsets are never recalculated, so the two functions that resize the movie box want it
 * behind the media data.
 */
#include "camera_clip.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace marquill::clip {

namespace {

constexpr std::size_t kUuidBytes = 16;
constexpr std::uint8_t kMagic[] = {0xAA, 0xAA, 0xAB, 0xB2};
constexpr std::uint8_t kReserved[] = {0x01, 0x02, 0x03, 0x04};
// The UUID, magic, reserved bytes and start time take 16 + 4 + 4 + 4 = 28 bytes, so the name field
// fills bytes 28 to 59 and the GMT offset follows it.
constexpr std::size_t kGmtOffsetOffset = 60;
constexpr std::uint8_t kRecoveryPoint = 0x06;
constexpr std::uint8_t kRbspTrailingBits = 0x80;

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Pads up to a fixed position, not by a count, so out must hold the payload from its first byte. A
// 10-byte name ends at 38 and gets 22 bytes of padding; a name over 32 bytes would be cut by the
// resize, which is why camera_payload checks the length first.
void append_name_field(std::vector<std::uint8_t>& out, const CameraRecord& record) {
  for (char c : record.name) {
    out.push_back(static_cast<std::uint8_t>(c));
  }
  out.resize(kGmtOffsetOffset, record.padding);
}

std::vector<std::uint8_t> nal_header(Codec codec, SeiPlace place = SeiPlace::prefix) {
  if (codec == Codec::h264) {
    if (place == SeiPlace::suffix) {
      throw std::invalid_argument("H.264 has no suffix SEI");
    }
    return {0x06};
  }
  // Prefix (39) or suffix (40) SEI, layer 0, temporal id plus one = 1.
  return {place == SeiPlace::prefix ? std::uint8_t{0x4E} : std::uint8_t{0x50}, 0x01};
}

// H.264 keeps the type in the low five bits (0x65 gives 5), HEVC in the six bits after the top one
// (0x4E gives 39).
unsigned nal_type(Codec codec, std::uint8_t first_header_byte) {
  return codec == Codec::h264 ? first_header_byte & 0x1Fu : (first_header_byte >> 1) & 0x3Fu;
}

// H.264 counts types 1 (non-IDR) and 5 (IDR) but not the data partitions 2 to 4; in HEVC all slice
// data lies in types 0 to 31.
bool is_slice(Codec codec, unsigned type) {
  if (codec == Codec::h264) {
    return type == 1 || type == 5;
  }
  return type <= 31;
}

// Length of the start code at pos (3 or 4), or 0 when none begins there.
std::size_t start_code_length(std::span<const std::uint8_t> s, std::size_t pos) {
  if (pos + 3 <= s.size() && s[pos] == 0 && s[pos + 1] == 0 && s[pos + 2] == 1) {
    return 3;
  }
  if (pos + 4 <= s.size() && s[pos] == 0 && s[pos + 1] == 0 && s[pos + 2] == 0 && s[pos + 3] == 1) {
    return 4;
  }
  return 0;
}

// Offset of the next start code at or after pos, or the stream's size.
std::size_t find_start_code(std::span<const std::uint8_t> s, std::size_t pos) {
  // Both lengths are tried at each position, so 00 00 00 01 is found at its first zero. Of a
  // longer run of zeros, the extra ones in front stay with the unit before.
  for (; pos + 3 <= s.size(); ++pos) {
    if (start_code_length(s, pos) != 0) {
      return pos;
    }
  }
  return s.size();
}

}  // namespace

std::vector<std::uint8_t> camera_payload(const CameraRecord& record) {
  if (record.name.size() > kMaxNameBytes) {
    throw std::invalid_argument("the camera name is " + std::to_string(record.name.size()) +
                                " bytes long; at most " + std::to_string(kMaxNameBytes) + " fit");
  }
  // The closing resize sets the exact length and would cut off fields already written if a shorter
  // one were let through.
  if (record.payload_length < kMinPayloadLength) {
    throw std::invalid_argument("the payload length must be at least " +
                                std::to_string(kMinPayloadLength));
  }
  std::vector<std::uint8_t> out;
  out.reserve(record.payload_length);
  // Two bytes a step: the UUID is the pair AA FF eight times over.
  for (std::size_t i = 0; i < kUuidBytes; i += 2) {
    out.push_back(0xAA);
    out.push_back(0xFF);
  }
  append(out, kMagic);
  append(out, kReserved);
  append_le32(out, record.start_time);
  append_name_field(out, record);
  out.push_back(static_cast<std::uint8_t>(record.gmt_offset));
  out.resize(record.payload_length, record.padding);
  return out;
}

std::vector<std::uint8_t> other_user_data_payload(std::size_t length) {
  if (length < kMinFillerLength) {
    throw std::invalid_argument("the filler length must be at least " +
                                std::to_string(kMinFillerLength));
  }
  // No zero bytes, so that no emulation prevention changes its length in the stream.
  return std::vector<std::uint8_t>(length, 0x5A);
}

// The SEI size coding: one FF for each full 255, then the rest, which is written even when it is
// 0. 255 gives FF 00, and 600 gives FF FF 5A, as 600 - 510 = 90.
std::vector<std::uint8_t> sei_size_field(std::size_t size) {
  std::vector<std::uint8_t> out(size / 255, 0xFF);
  out.push_back(static_cast<std::uint8_t>(size % 255));
  return out;
}

// Puts 03 before a byte of 0 to 3 that follows two zeros, so that no start code can arise inside a
// unit: 00 00 01 becomes 00 00 03 01. The count restarts after each inserted byte, so four zeros
// become 00 00 03 00 00.
std::vector<std::uint8_t> add_emulation_prevention(std::span<const std::uint8_t> rbsp) {
  std::vector<std::uint8_t> out;
  out.reserve(rbsp.size() + rbsp.size() / 64);
  int zeros = 0;
  for (std::uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 0x03) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<std::uint8_t> camera_sei_nal(Codec codec, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> rbsp{kUserDataUnregistered};
  append(rbsp, sei_size_field(payload.size()));
  append(rbsp, payload);
  rbsp.push_back(kRbspTrailingBits);

  std::vector<std::uint8_t> nal{0x00, 0x00, 0x00, 0x01};
  append(nal, nal_header(codec));
  // Escaping comes last, because the size field counts the payload's bytes before it; it leaves
  // out the start code, which it would break up.
  append(nal, add_emulation_prevention(rbsp));
  return nal;
}

std::vector<std::uint8_t> sei_nal_unit(Codec codec, SeiPlace place,
                                       std::span<const SeiMessage> messages, Writer writer) {
  std::vector<std::uint8_t> rbsp;
  for (const SeiMessage& message : messages) {
    rbsp.push_back(message.type);
    append(rbsp, sei_size_field(message.payload.size()));
    append(rbsp, message.payload);
  }
  rbsp.push_back(kRbspTrailingBits);
  std::vector<std::uint8_t> nal{0x00, 0x00, 0x00, 0x01};
  append(nal, nal_header(codec, place));
  // Written without escaping, the payload stands in the stream as given, and a 00 00 01 inside it
  // reads as the start of another unit.
  append(nal, writer == Writer::escaping ? add_emulation_prevention(rbsp) : rbsp);
  return nal;
}

std::vector<SeiMessage> messages_before_camera(Codec codec, std::size_t filler_length) {
  // Recovery at this picture, exact match and no broken link; H.264 adds a two-bit slice group
  // change of 0. Each ends with the payload's closing 1 bit and zero bits.
  const std::uint8_t recovery = codec == Codec::h264 ? 0x84 : 0x90;
  return {{kUserDataUnregistered, other_user_data_payload(filler_length)},
          {kRecoveryPoint, {recovery}}};
}

// The bytes run from 0xC0 to 0xFC in steps of 7 modulo 61: the ninth is 0xF8, the tenth 0xC2. None
// is zero, so the filler neither needs escaping nor holds a start code.
std::vector<std::uint8_t> placeholder_payload(std::size_t length) {
  std::vector<std::uint8_t> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = static_cast<std::uint8_t>(0xC0 + (i * 7) % 61);
  }
  return out;
}

std::size_t replace_all(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> from,
                        std::span<const std::uint8_t> to) {
  // One length keeps every size and offset around the runs valid. An empty run would match
  // everywhere and never move the search on.
  if (from.size() != to.size() || from.empty()) {
    throw std::invalid_argument("replace_all needs two runs of one length");
  }
  std::size_t count = 0;
  // The search goes on behind the run just written, so a replacement that contains the pattern is
  // not found again.
  for (auto at = bytes.begin();
       (at = std::search(at, bytes.end(), from.begin(), from.end())) != bytes.end();
       at += static_cast<std::ptrdiff_t>(from.size())) {
    std::copy(to.begin(), to.end(), at);
    ++count;
  }
  return count;
}

std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> stream) {
  std::vector<NalUnit> units;
  // Bytes before the first start code belong to no unit; a stream without any start code gives an
  // empty list.
  std::size_t pos = find_start_code(stream, 0);
  while (pos < stream.size()) {
    NalUnit unit;
    unit.start_code = pos;
    unit.header = pos + start_code_length(stream, pos);
    // A zero right before the next 00 00 01 is the leading byte of a four-byte start code.
    unit.end = find_start_code(stream, unit.header);
    units.push_back(unit);
    pos = unit.end;
  }
  return units;
}

bool starts_picture(Codec codec, std::span<const std::uint8_t> nal) {
  const std::size_t header_bytes = codec == Codec::h264 ? 1 : 2;
  // The length check covers both reads, of the type in the first byte and of the flag in the byte
  // after the header.
  if (nal.size() <= header_bytes || !is_slice(codec, nal_type(codec, nal[0]))) {
    return false;
  }
  // H.264: first_mb_in_slice is ue(v), whose value 0 is the single bit 1.
  // HEVC: first_slice_segment_in_pic_flag.
  return (nal[header_bytes] & 0x80) != 0;
}

bool is_keyframe_slice(Codec codec, std::span<const std::uint8_t> nal) {
  if (nal.empty()) {
    return false;
  }
  const unsigned type = nal_type(codec, nal[0]);
  if (codec == Codec::h264) {
    return type == 5;
  }
  // HEVC types 16 to 23 are the random access pictures, among them IDR and CRA; H.264 counts only
  // IDR slices.
  return type >= 16 && type <= 23;
}

bool FrameSelection::includes(std::size_t frame, bool keyframe) const {
  switch (kind) {
    case Kind::all:
      return true;
    case Kind::keyframes:
      return keyframe;
    case Kind::listed:
      // The list may be in any order and hold duplicates; a frame number the stream never reaches
      // has no effect.
      return std::find(frames.begin(), frames.end(), frame) != frames.end();
  }
  return false;
}

namespace {

bool continues_picture(Codec codec, std::span<const std::uint8_t> nal) {
  return !nal.empty() && is_slice(codec, nal_type(codec, nal[0])) && !starts_picture(codec, nal);
}

// Puts the unit before the first slice, or after the last slice, of each selected frame.
Insertion insert_at_frames(Codec codec, std::span<const std::uint8_t> stream,
                           std::span<const std::uint8_t> inserted, const FrameSelection& selection,
                           bool after) {
  // Walks the units once, copying the stream in stretches between insertions. With after set, the
  // place is known only once a unit arrives that does not continue the frame, so the end of its
  // slices is held in pending: for two slices followed by a parameter set, pending moves from the
  // end of the first to the end of the second, and the parameter set triggers the insertion.
  Insertion result;
  result.stream.reserve(stream.size() + inserted.size() * 64);
  std::size_t copied = 0;
  // Positions must not go backwards, since at - copied is unsigned; the walk in stream order sees
  // to that.
  const auto insert_at = [&](std::size_t at) {
    append(result.stream, stream.subspan(copied, at - copied));
    append(result.stream, inserted);
    copied = at;
    ++result.inserted;
  };
  std::optional<std::size_t> pending;  // the end of the selected frame's slices so far
  for (const NalUnit& unit : split_nal_units(stream)) {
    const auto nal = stream.subspan(unit.header, unit.end - unit.header);
    if (pending && continues_picture(codec, nal)) {
      pending = unit.end;
      continue;
    }
    // Settled before the unit itself is looked at, because that unit may start the next selected
    // frame and set pending anew.
    if (pending) {
      insert_at(*pending);
      pending.reset();
    }
    if (!starts_picture(codec, nal)) {
      continue;
    }
    if (selection.includes(result.frame_count, is_keyframe_slice(codec, nal))) {
      if (after) {
        pending = unit.end;
      } else {
        insert_at(unit.start_code);
      }
    }
    // Every picture counts, selected or not, so a selection refers to positions in stream order.
    ++result.frame_count;
  }
  // The last frame has no unit behind it to trigger its insertion.
  if (pending) insert_at(*pending);
  append(result.stream, stream.subspan(copied));
  return result;
}

}  // namespace

Insertion insert_before_frames(Codec codec, std::span<const std::uint8_t> stream,
                               std::span<const std::uint8_t> sei_nal,
                               const FrameSelection& selection) {
  return insert_at_frames(codec, stream, sei_nal, selection, false);
}

Insertion insert_after_frames(Codec codec, std::span<const std::uint8_t> stream,
                              std::span<const std::uint8_t> nal, const FrameSelection& selection) {
  return insert_at_frames(codec, stream, nal, selection, true);
}

}  // namespace marquill::clip

namespace marquill::clip {

namespace {

// Holds up to eight bytes; with more, the first ones would be shifted out.
std::uint64_t read_big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

void append_big_endian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// The boxes of a stretch, rewritten: containers on the way to the sample tables recursively,
// stco as co64, everything else as it is.
std::vector<std::uint8_t> rewritten_boxes(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::string_view, 5> kContainers = {"moov", "trak", "mdia", "minf",
                                                                  "stbl"};
  std::vector<std::uint8_t> out;
  while (!bytes.empty()) {
    if (bytes.size() < 8) throw std::invalid_argument("a box header is cut short");
    const std::uint64_t size = read_big_endian(bytes.first(4));
    // Sizes 0 (up to the end of the file) and 1 (a 64-bit size follows) have meanings of their own
    // in MP4 and are refused here along with damaged ones.
    if (size < 8 || size > bytes.size()) {
      throw std::invalid_argument("only boxes with 32-bit sizes that fit are rewritten");
    }
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + 4), 4);
    const std::span<const std::uint8_t> body = bytes.subspan(8, size - 8);
    std::vector<std::uint8_t> new_body;
    std::string_view new_type = type;
    if (std::find(kContainers.begin(), kContainers.end(), type) != kContainers.end()) {
      new_body = rewritten_boxes(body);
    } else if (type == "stco" && body.size() >= 8) {
      new_type = "co64";
      // Version, flags and entry count are the same in both tables; only the entries grow from
      // four to eight bytes. Three entries make a body of 20 bytes into one of 32.
      new_body.assign(body.begin(), body.begin() + 8);
      const std::uint64_t count = read_big_endian(body.subspan(4, 4));
      if (body.size() != 8 + 4 * count) throw std::invalid_argument("an stco box is damaged");
      for (std::uint64_t i = 0; i < count; ++i) {
        append_big_endian(new_body, read_big_endian(body.subspan(8 + 4 * i, 4)), 8);
      }
    } else {
      new_body.assign(body.begin(), body.end());
    }
    // The size is taken from the finished body, so the growth of a table reaches each container
    // around it: 100 entries add 400 bytes to stbl and to every box up to moov.
    append_big_endian(out, new_body.size() + 8, 4);
    out.insert(out.end(), new_type.begin(), new_type.end());
    out.insert(out.end(), new_body.begin(), new_body.end());
    bytes = bytes.subspan(size);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> with_64_bit_chunk_offsets(std::span<const std::uint8_t> file) {
  std::vector<std::uint8_t> out;
  bool media_seen = false;
  while (!file.empty()) {
    if (file.size() < 8) throw std::invalid_argument("a box header is cut short");
    const std::uint64_t size = read_big_endian(file.first(4));
    const std::string_view type(reinterpret_cast<const char*>(file.data() + 4), 4);
    if (size < 8 || size > file.size()) {
      throw std::invalid_argument("only boxes with 32-bit sizes that fit are rewritten");
    }
    if (type == "mdat") media_seen = true;
    if (type == "moov") {
      // Chunk offsets count from the start of the file. A movie box that grows in front of the
      // media data would push the chunks away from the offsets copied into it.
      if (!media_seen) throw std::invalid_argument("the movie box comes before the media data");
      const std::vector<std::uint8_t> moov = rewritten_boxes(file.first(size));
      out.insert(out.end(), moov.begin(), moov.end());
    } else {
      out.insert(out.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    }
    file = file.subspan(size);
  }
  return out;
}

}  // namespace marquill::clip

namespace marquill::clip {

namespace {

// Where the first box of that type begins its type field inside the stretch, searched by its
// name; nothing when there is none.
std::optional<std::size_t> find_type(std::span<const std::uint8_t> bytes, std::string_view type,
                                     std::size_t from = 0) {
  // Starting at 4 leaves room for the size field in front of the type, so callers can step back
  // four bytes from any result.
  for (std::size_t at = std::max<std::size_t>(from, 4); at + 4 <= bytes.size(); ++at) {
    if (std::equal(type.begin(), type.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
      return at;
    }
  }
  return std::nullopt;
}

void write_big_endian(std::span<std::uint8_t> at, std::uint64_t value) {
  // Fills from the last byte backwards and drops what does not fit: 1920 in two bytes becomes 07
  // 80.
  for (std::size_t i = at.size(); i-- > 0; value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

// The bytes in zlib's format, in stored (uncompressed) deflate blocks: what a cmov box holds
// needs no compression to be read, only the format.
std::vector<std::uint8_t> zlib_stored(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out{0x78, 0x01};
  // A stored block gives its length in 16 bits, low byte first, followed by its complement. 70000
  // bytes take two blocks, of 65535 and 4465.
  constexpr std::size_t kMostPerBlock = 65535;
  std::size_t at = 0;
  // The body runs at least once, so empty data still gets the final block the format demands.
  do {
    const std::size_t length = std::min(kMostPerBlock, data.size() - at);
    out.push_back(at + length == data.size() ? 1 : 0);  // the last block, stored
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(~length));
    out.push_back(static_cast<std::uint8_t>(~length >> 8));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  } while (at < data.size());
  // Adler-32 over the uncompressed data, stored high byte first, unlike the block lengths. For the
  // single byte 97 both sums are 98, giving 00 62 00 62.
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  append_big_endian(out, (std::uint64_t{b} << 16) | a, 4);
  return out;
}

}  // namespace

void describe_picture_size(std::vector<std::uint8_t>& file, int width, int height) {
  // Tried in this order, whatever their order in the file; only the first entry found is changed,
  // and only its four size bytes.
  for (const std::string_view entry : {"avc1", "hvc1", "hev1"}) {
    const auto at = find_type(file, entry);
    if (!at) continue;
    // The body follows the type; six reserved bytes, the data reference and 16 bytes of
    // reserved and predefined fields come before the size.
    write_big_endian(std::span(file).subspan(*at + 4 + 24, 2), static_cast<std::uint64_t>(width));
    write_big_endian(std::span(file).subspan(*at + 4 + 26, 2), static_cast<std::uint64_t>(height));
    return;
  }
  throw std::invalid_argument("no video sample description to rewrite");
}

void empty_second_track(std::vector<std::uint8_t>& file) {
  const auto first = find_type(file, "trak");
  // The search goes on behind the first track's type field and passes over that track's contents.
  const auto second = first ? find_type(file, "trak", *first + 4) : std::nullopt;
  if (!second) throw std::invalid_argument("the file has no second track");
  // The results point at the type field, four bytes into the box, so the size is read from there.
  // The stretch then ends with this track, and the tables of a later one stay untouched.
  const std::size_t end = *second - 4 + read_big_endian(std::span(file).subspan(*second - 4, 4));
  const std::span<std::uint8_t> trak = std::span(file).subspan(*second, end - *second);
  // The entry count of each table follows its version and flags; stsz gives a uniform size
  // first.
  for (const std::string_view table : {"stts", "stss", "ctts", "stsc", "stco", "co64", "stsz"}) {
    if (const auto at = find_type(trak, table)) {
      // Only the counts become 0. The old entries stay in their boxes, so no box changes its size
      // and nothing in the file moves.
      write_big_endian(trak.subspan(*at + 8, 4), 0);
      if (table == "stsz") write_big_endian(trak.subspan(*at + 12, 4), 0);
    }
  }
}

std::vector<std::uint8_t> with_compressed_movie(std::span<const std::uint8_t> file) {
  const auto type = find_type(file, "moov");
  if (!type) throw std::invalid_argument("the file has no movie box");
  const std::size_t start = *type - 4;
  const std::size_t size = read_big_endian(file.subspan(start, 4));
  // The packed box differs in size from the original, so anything behind it would shift.
  if (start + size != file.size()) {
    throw std::invalid_argument("the movie box must come last, so that no chunk moves");
  }
  const std::vector<std::uint8_t> packed = zlib_stored(file.subspan(start, size));
  const auto box = [](std::string_view name, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out(8 + body.size());
    write_big_endian(std::span(out).first(4), out.size());
    std::copy(name.begin(), name.end(), out.begin() + 4);
    std::copy(body.begin(), body.end(), out.begin() + 8);
    return out;
  };
  std::vector<std::uint8_t> cmvd;
  // The unpacked size comes first in cmvd. It includes the movie box's own header, as the whole
  // box is packed.
  append_big_endian(cmvd, size, 4);
  cmvd.insert(cmvd.end(), packed.begin(), packed.end());
  const std::vector<std::uint8_t> dcom = box("dcom", std::vector<std::uint8_t>{'z', 'l', 'i', 'b'});
  std::vector<std::uint8_t> cmov = dcom;
  const std::vector<std::uint8_t> cmvd_box = box("cmvd", cmvd);
  cmov.insert(cmov.end(), cmvd_box.begin(), cmvd_box.end());
  std::vector<std::uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(start));
  // The result nests as moov holding cmov, which holds dcom with the method's name and then cmvd
  // with the data; each size is set as its box is closed, from the inside out.
  const std::vector<std::uint8_t> moov = box("moov", box("cmov", cmov));
  out.insert(out.end(), moov.begin(), moov.end());
  return out;
}

}  // namespace marquill::clip
