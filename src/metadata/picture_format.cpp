/*
 * Walks codec configuration boxes and sequence parameter sets field by field to learn how a
 * picture is sampled and how large it is. The fields have no index, so each must be read, even if
 * its value is dropped, before the next can be found. BitReader holds the position in a parameter
 * set and the helpers share it by reference. Sampling comes from the configuration box, with H.264
 * falling back to its first parameter set; size comes from a parameter set alone, and both paths
 * end in nothing as soon as a read fails.
 */
#include "metadata/picture_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace marquill {

namespace {

std::string chroma_name(std::uint64_t chroma_format_idc) {
  switch (chroma_format_idc) {
    case 0:
      return "4:0:0";
    case 2:
      return "4:2:2";
    case 3:
      return "4:4:4";
    // Takes 1, which is 4:2:0, and also values above 3, which neither standard defines.
    default:
      return "4:2:0";
  }
}

// The profiles whose sequence parameter set says how the picture is sampled; all others are
// 8-bit 4:2:0.
bool states_sampling(std::uint64_t profile_idc) {
  for (const std::uint64_t profile :
       {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}) {
    if (profile_idc == profile) return true;
  }
  return false;
}

// Exp-Golomb reader over a parameter set with its emulation-prevention bytes taken out.
class BitReader {
 public:
  explicit BitReader(Bytes escaped) {
    int zeros = 0;
    for (const std::uint8_t byte : escaped) {
      // A 3 after two zero bytes is stuffing: 00 00 03 01 becomes 00 00 01. Left in, it would
      // shift every later field by eight bits.
      if (zeros == 2 && byte == 0x03) {
        zeros = 0;
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      bytes_.push_back(byte);
    }
  }

  // Reads the highest bit first. Running out gives nothing and leaves the position at the end, so
  // later reads of one or more bits fail too. A count of 0 succeeds with 0, which exp_golomb needs
  // for the code "1"; counts above 64 would lose high bits.
  std::optional<std::uint64_t> bits(int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ / 8 >= bytes_.size()) return std::nullopt;
      value = value << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
      ++at_;
    }
    return value;
  }

  // Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2.
  std::optional<std::int64_t> signed_exp_golomb() {
    const auto code = exp_golomb();
    if (!code) return std::nullopt;
    const auto magnitude = static_cast<std::int64_t>((*code + 1) / 2);
    return *code % 2 == 1 ? magnitude : -magnitude;
  }

  // Counts the zeros before the first 1, then reads as many bits again: 00101 has two zeros and
  // the rest 01, so it gives 3 + 1 = 4. More than 31 zeros are refused, which keeps the result
  // within 32 bits.
  std::optional<std::uint64_t> exp_golomb() {
    int leading = 0;
    for (;;) {
      const std::optional<std::uint64_t> bit = bits(1);
      if (!bit) return std::nullopt;
      if (*bit == 1) break;
      if (++leading > 31) return std::nullopt;
    }
    const std::optional<std::uint64_t> rest = bits(leading);
    if (!rest) return std::nullopt;
    return (std::uint64_t{1} << leading) - 1 + *rest;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

std::optional<SampleFormat> from_sps(Bytes sps) {
  BitReader r(sps);
  const auto header = r.bits(8);
  const auto profile = r.bits(8);
  if (!header || !profile || !r.bits(16) || !r.exp_golomb()) return std::nullopt;
  // Other profiles have no sampling fields here; reading on would take an unrelated field for the
  // chroma format.
  if (!states_sampling(*profile)) return SampleFormat{};
  const auto chroma = r.exp_golomb();
  if (!chroma) return std::nullopt;
  // Only 4:4:4 has this flag, and it must be consumed or the depth would be read one bit early.
  if (*chroma == 3 && !r.bits(1)) return std::nullopt;
  const auto depth = r.exp_golomb();
  if (!depth || *depth > 8) return std::nullopt;
  return SampleFormat{static_cast<int>(*depth) + 8, chroma_name(*chroma)};
}

std::optional<SampleFormat> from_avcc(Bytes config) {
  Fields f{config};
  f.skip(1);
  const std::uint64_t profile = f.take(1);
  f.skip(3);
  // Kept as the fallback for a configuration that ends before the sampling extension.
  std::optional<Bytes> first_sps;
  for (std::uint64_t n = f.take(1) & 0x1F; n > 0 && f.ok; --n) {
    const Bytes sps = f.take_bytes(f.take(2));
    if (!first_sps && f.ok) first_sps = sps;
  }
  // The picture parameter sets are of no use here, but the extension starts right behind them.
  for (std::uint64_t n = f.take(1); n > 0 && f.ok; --n) f.skip(f.take(2));
  if (!f.ok) return std::nullopt;
  if (states_sampling(profile)) {
    const std::uint64_t chroma = f.take(1) & 0x03;
    const std::uint64_t depth = f.take(1) & 0x07;
    // The depth is stored less 8, so 2 means 10 bits. When the extension is absent, the reads
    // clear ok and the first parameter set decides instead.
    if (f.ok) return SampleFormat{static_cast<int>(depth) + 8, chroma_name(chroma)};
  }
  return first_sps ? from_sps(*first_sps) : std::nullopt;
}

std::optional<SampleFormat> from_hvcc(Bytes config) {
  Fields f{config};
  // The chroma byte follows 16 bytes of fixed length, so no parameter set has to be walked.
  f.skip(16);
  const std::uint64_t chroma = f.take(1) & 0x03;
  const std::uint64_t depth = f.take(1) & 0x07;
  if (!f.ok) return std::nullopt;
  return SampleFormat{static_cast<int>(depth) + 8, chroma_name(chroma)};
}

// A scaling list of an H.264 sequence parameter set, passed over.
bool skip_scaling_list(BitReader& r, int size) {
  std::int64_t last = 8, next = 8;
  for (int j = 0; j < size && next != 0; ++j) {
    const auto delta = r.signed_exp_golomb();
    if (!delta) return false;
    // Deltas wrap modulo 256. A result of 0 ends the coded values early: with last at 8, a delta
    // of -8 gives 256 % 256 = 0 and the loop stops.
    next = (last + *delta + 256) % 256;
    last = next == 0 ? last : next;
  }
  return true;
}

// The picture size after the cropping window: width and height in units of luma samples, and
// the window's offsets in units that depend on the chroma sampling.
struct CodedSize {
  std::uint64_t width = 0, height = 0;
  std::uint64_t crop_x = 1, crop_y = 1;  // luma samples a crop unit spans
};

std::optional<FrameSize> cropped(BitReader& r, const CodedSize& coded, bool cropping) {
  std::uint64_t left = 0, right = 0, top = 0, bottom = 0;
  if (cropping) {
    // Declared in stream order, left, right, top, bottom; reordering them would swap the offsets.
    const auto l = r.exp_golomb(), rt = r.exp_golomb(), t = r.exp_golomb(), b = r.exp_golomb();
    if (!l || !rt || !t || !b) return std::nullopt;
    left = *l, right = *rt, top = *t, bottom = *b;
  }
  const std::uint64_t cut_x = (left + right) * coded.crop_x;
  const std::uint64_t cut_y = (top + bottom) * coded.crop_y;
  // Refuses a window that leaves no picture, before the unsigned subtraction below could wrap, and
  // sizes too large to be plausible.
  if (cut_x >= coded.width || cut_y >= coded.height || coded.width > 65536 ||
      coded.height > 65536) {
    return std::nullopt;
  }
  return FrameSize{static_cast<int>(coded.width - cut_x), static_cast<int>(coded.height - cut_y)};
}

std::optional<FrameSize> h264_size(Bytes sps) {
  BitReader r(sps);
  const auto header = r.bits(8);
  const auto profile = r.bits(8);
  if (!header || !profile || !r.bits(16) || !r.exp_golomb()) return std::nullopt;
  std::uint64_t chroma = 1;
  bool separate_planes = false;
  if (states_sampling(*profile)) {
    const auto format = r.exp_golomb();
    if (!format) return std::nullopt;
    chroma = *format;
    // A failed read may count as 0 here, since the reads that follow fail at the same end.
    if (chroma == 3) separate_planes = r.bits(1).value_or(0) == 1;
    if (!r.exp_golomb() || !r.exp_golomb() || !r.bits(1)) return std::nullopt;
    const auto matrix = r.bits(1);
    if (!matrix) return std::nullopt;
    // 4:4:4 has 12 lists, other formats 8; the first six hold 16 values and the rest 64.
    for (int i = 0; *matrix && i < (chroma == 3 ? 12 : 8); ++i) {
      const auto present = r.bits(1);
      if (!present || (*present && !skip_scaling_list(r, i < 6 ? 16 : 64))) return std::nullopt;
    }
  }
  if (!r.exp_golomb()) return std::nullopt;
  const auto order_type = r.exp_golomb();
  if (!order_type) return std::nullopt;
  // Type 0 adds one field, type 1 a flag, two offsets and a cycle of offsets, and type 2 nothing.
  if (*order_type == 0 && !r.exp_golomb()) return std::nullopt;
  if (*order_type == 1) {
    if (!r.bits(1) || !r.signed_exp_golomb() || !r.signed_exp_golomb()) return std::nullopt;
    const auto cycle = r.exp_golomb();
    if (!cycle || *cycle > 255) return std::nullopt;
    for (std::uint64_t i = 0; i < *cycle; ++i) {
      if (!r.signed_exp_golomb()) return std::nullopt;
    }
  }
  if (!r.exp_golomb() || !r.bits(1)) return std::nullopt;
  const auto width_mbs = r.exp_golomb();
  const auto height_units = r.exp_golomb();
  const auto frames_only = r.bits(1);
  if (!width_mbs || !height_units || !frames_only) return std::nullopt;
  if (!*frames_only && !r.bits(1)) return std::nullopt;
  const auto direct = r.bits(1);
  const auto cropping = r.bits(1);
  if (!direct || !cropping) return std::nullopt;
  // Without frames only, heights count field rows, so they double: 34 units give 34 * 16 * 2 =
  // 1088 lines.
  const std::uint64_t field_factor = 2 - *frames_only;
  CodedSize coded{(*width_mbs + 1) * 16, (*height_units + 1) * 16 * field_factor, 1, field_factor};
  if (chroma != 0 && !separate_planes) {
    coded.crop_x = chroma == 3 ? 1 : 2;
    // For progressive 4:2:0 a unit spans 2 lines, so a coded height of 1088 with a bottom offset
    // of 4 gives 1080.
    coded.crop_y = (chroma == 1 ? 2 : 1) * field_factor;
  }
  return cropped(r, coded, *cropping);
}

std::optional<FrameSize> hevc_size(Bytes sps) {
  BitReader r(sps);
  if (!r.bits(16) || !r.bits(4)) return std::nullopt;
  const auto sub_layers = r.bits(3);
  // Nesting flag, then the general profile (88 bits) and level (8).
  if (!sub_layers || !r.bits(1) || !r.bits(32) || !r.bits(56) || !r.bits(8)) return std::nullopt;
  // All the flags come before any sub-layer's data, so they are collected first.
  std::vector<std::pair<bool, bool>> present;
  for (std::uint64_t i = 0; i < *sub_layers; ++i) {
    const auto profile = r.bits(1);
    const auto level = r.bits(1);
    if (!profile || !level) return std::nullopt;
    present.emplace_back(*profile == 1, *level == 1);
  }
  // The flags are padded to eight pairs: two sub-layers leave 2 * (8 - 2) = 12 bits.
  if (*sub_layers > 0 && !r.bits(2 * static_cast<int>(8 - *sub_layers))) return std::nullopt;
  for (const auto& [profile, level] : present) {
    if ((profile && (!r.bits(32) || !r.bits(56))) || (level && !r.bits(8))) return std::nullopt;
  }
  if (!r.exp_golomb()) return std::nullopt;
  const auto chroma = r.exp_golomb();
  if (!chroma) return std::nullopt;
  bool separate_planes = false;
  if (*chroma == 3) separate_planes = r.bits(1).value_or(0) == 1;
  const auto width = r.exp_golomb();
  const auto height = r.exp_golomb();
  const auto window = r.bits(1);
  if (!width || !height || !window) return std::nullopt;
  // Unlike H.264, the size is given directly in luma samples.
  CodedSize coded{*width, *height, 1, 1};
  if (!separate_planes && (*chroma == 1 || *chroma == 2)) coded.crop_x = 2;
  if (!separate_planes && *chroma == 1) coded.crop_y = 2;
  return cropped(r, coded, *window);
}

}  // namespace

std::optional<SampleFormat> configured_sample_format(std::string_view entry, Bytes config) {
  const auto codec = codec_of_entry(entry);
  if (!codec) return std::nullopt;
  return *codec == VideoCodec::h264 ? from_avcc(config) : from_hvcc(config);
}

std::optional<FrameSize> coded_frame_size(VideoCodec codec, Bytes unit) {
  if (codec == VideoCodec::h264) {
    // The low five bits give the unit type: 0x67 & 0x1F is 7, a sequence parameter set.
    if (unit.empty() || (unit[0] & 0x1F) != 7) return std::nullopt;
    return h264_size(unit);
  }
  // HEVC keeps the type one bit higher: 0x42 >> 1 is 33.
  if (unit.empty() || ((unit[0] >> 1) & 0x3F) != 33) return std::nullopt;
  return hevc_size(unit);
}

}  // namespace marquill
