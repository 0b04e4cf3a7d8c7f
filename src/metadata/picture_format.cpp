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
    default:
      return "4:2:0";
  }
}

// The profiles whose sequence parameter set says how the picture is sampled; all others are
// 8-bit 4:2:0.
bool states_sampling(std::uint64_t profile_idc) {
  for (const std::uint64_t profile : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}) {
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
      if (zeros == 2 && byte == 0x03) {
        zeros = 0;
        continue;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      bytes_.push_back(byte);
    }
  }

  std::optional<std::uint64_t> bits(int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ / 8 >= bytes_.size()) return std::nullopt;
      value = value << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
      ++at_;
    }
    return value;
  }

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
  if (!states_sampling(*profile)) return SampleFormat{};
  const auto chroma = r.exp_golomb();
  if (!chroma) return std::nullopt;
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
  std::optional<Bytes> first_sps;
  for (std::uint64_t n = f.take(1) & 0x1F; n > 0 && f.ok; --n) {
    const Bytes sps = f.take_bytes(f.take(2));
    if (!first_sps && f.ok) first_sps = sps;
  }
  for (std::uint64_t n = f.take(1); n > 0 && f.ok; --n) f.skip(f.take(2));
  if (!f.ok) return std::nullopt;
  if (states_sampling(profile)) {
    const std::uint64_t chroma = f.take(1) & 0x03;
    const std::uint64_t depth = f.take(1) & 0x07;
    if (f.ok) return SampleFormat{static_cast<int>(depth) + 8, chroma_name(chroma)};
  }
  return first_sps ? from_sps(*first_sps) : std::nullopt;
}

std::optional<SampleFormat> from_hvcc(Bytes config) {
  Fields f{config};
  f.skip(16);
  const std::uint64_t chroma = f.take(1) & 0x03;
  const std::uint64_t depth = f.take(1) & 0x07;
  if (!f.ok) return std::nullopt;
  return SampleFormat{static_cast<int>(depth) + 8, chroma_name(chroma)};
}

}  // namespace

std::optional<SampleFormat> configured_sample_format(std::string_view entry, Bytes config) {
  if (entry == "avc1" || entry == "avc3") return from_avcc(config);
  if (entry == "hvc1" || entry == "hev1") return from_hvcc(config);
  return std::nullopt;
}

}  // namespace marquill
