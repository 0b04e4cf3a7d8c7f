#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Byte-level work of the clip maker: the camera's metadata record, the SEI NAL unit that carries
// it, and its insertion into an encoder's start-code stream.
namespace marquill::clip {

enum class Codec { h264, hevc };

inline constexpr std::size_t kMaxNameBytes = 32;
inline constexpr std::size_t kMinPayloadLength = 61;

struct CameraRecord {
  std::string name;  // raw bytes, not necessarily UTF-8
  std::uint32_t start_time = 1700000000;
  std::int8_t gmt_offset = 0;
  std::size_t payload_length = 64;
  // Fills the name field after the name and the payload after the offset byte. Zero, as the
  // devices write it, also ends the name; any other byte lets the name run on.
  std::uint8_t padding = 0x00;
};

// The user-data payload as the camera writes it. Throws std::invalid_argument for a name longer
// than kMaxNameBytes or a payload_length below kMinPayloadLength.
std::vector<std::uint8_t> camera_payload(const CameraRecord& record);

inline constexpr std::size_t kMinFillerLength = 16;

// A user-data payload of another identifier than the camera's, as an encoder writes its own.
std::vector<std::uint8_t> other_user_data_payload(std::size_t length);

// The SEI payload size as a run of FF bytes and a final byte below FF.
std::vector<std::uint8_t> sei_size_field(std::size_t size);

// Inserts 03 after each two zero bytes that precede a byte of 03 or less.
std::vector<std::uint8_t> add_emulation_prevention(std::span<const std::uint8_t> rbsp);

// A complete prefix SEI NAL unit holding one user-data message, with a four-byte start code and
// the emulation-prevention bytes that a conforming encoder inserts.
std::vector<std::uint8_t> camera_sei_nal(Codec codec, std::span<const std::uint8_t> payload);

// Conforming encoders escape their units; many cameras write the payload bytes as they stand,
// zero padding and all, and count the size in those bytes.
enum class Writer { escaping, raw };

// HEVC carries SEI before its picture's slices (prefix) or after them (suffix); H.264 knows
// only the first.
enum class SeiPlace { prefix, suffix };

inline constexpr std::uint8_t kUserDataUnregistered = 0x05;

struct SeiMessage {
  std::uint8_t type = kUserDataUnregistered;
  std::vector<std::uint8_t> payload;
};

// A complete SEI NAL unit, four-byte start code first, holding the messages in order and closed
// by the trailing bits. Throws std::invalid_argument for an H.264 suffix unit.
std::vector<std::uint8_t> sei_nal_unit(Codec codec, SeiPlace place,
                                       std::span<const SeiMessage> messages, Writer writer);

// What encoders put in the same unit before a user-data message of their own: another user-data
// message, then a recovery point.
std::vector<SeiMessage> messages_before_camera(Codec codec, std::size_t filler_length);

// A payload of the same length as the camera's that no writer escapes (it has no zero byte) and
// that no encoded picture holds: a clip of a raw writer is made with it and patched afterwards,
// because its camera payload cannot pass through a start-code stream whole.
std::vector<std::uint8_t> placeholder_payload(std::size_t length);

// Overwrites every occurrence of from with to (of the same length); returns how many there were.
std::size_t replace_all(std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> from,
                        std::span<const std::uint8_t> to);

struct NalUnit {
  std::size_t start_code = 0;  // offset of its start code, including a leading zero byte
  std::size_t header = 0;      // offset of its first header byte
  std::size_t end = 0;         // offset just past its last byte
};

// The NAL units of a start-code stream, in order. Bytes before the first start code are skipped.
std::vector<NalUnit> split_nal_units(std::span<const std::uint8_t> stream);

// Whether the NAL unit (header onwards) is the first slice of a new picture.
bool starts_picture(Codec codec, std::span<const std::uint8_t> nal);

// Whether the NAL unit (header onwards) is a slice of a picture a decoder can start at: an IDR
// picture in H.264, an intra random access point in HEVC.
bool is_keyframe_slice(Codec codec, std::span<const std::uint8_t> nal);

// Which frames, counted from 0, get a camera message.
struct FrameSelection {
  enum class Kind { all, keyframes, listed };
  Kind kind = Kind::all;
  std::vector<std::size_t> frames;  // for Kind::listed

  bool includes(std::size_t frame, bool keyframe) const;
};

struct Insertion {
  std::vector<std::uint8_t> stream;
  std::size_t frame_count = 0;
  std::size_t inserted = 0;
};

// Copies the stream with the SEI NAL unit put just before the first slice of every selected
// frame, so that it lands after the parameter sets and any SEI the encoder wrote for that frame.
// x264 and x265 put their version into a user-data SEI of their own in the first frame, so a
// reader meets a message that is not the camera's before the first camera message.
Insertion insert_before_frames(Codec codec, std::span<const std::uint8_t> stream,
                               std::span<const std::uint8_t> sei_nal,
                               const FrameSelection& selection);

// Copies the stream with the NAL unit put just after the last slice of every selected frame, as
// a suffix SEI goes.
Insertion insert_after_frames(Codec codec, std::span<const std::uint8_t> stream,
                              std::span<const std::uint8_t> nal, const FrameSelection& selection);

}  // namespace marquill::clip

namespace marquill::clip {

// The same MP4 file with each stco box of its movie box written as co64, as recorders of long
// files do. The media data must come before the movie box, as the muxer writes it by default, so
// that no chunk moves; throws std::invalid_argument otherwise.
std::vector<std::uint8_t> with_64_bit_chunk_offsets(std::span<const std::uint8_t> file);

}  // namespace marquill::clip

namespace marquill::clip {

// Makes the first video sample description claim that picture size, whatever the stream says.
void describe_picture_size(std::vector<std::uint8_t>& file, int width, int height);

// Empties the sample tables of the second track: it keeps its description but has no samples.
void empty_second_track(std::vector<std::uint8_t>& file);

// The same file with its movie box in a cmov box in zlib's format, as old QuickTime writers
// wrote it compressed.
// The movie box must come last; throws std::invalid_argument otherwise.
std::vector<std::uint8_t> with_compressed_movie(std::span<const std::uint8_t> file);

}  // namespace marquill::clip
