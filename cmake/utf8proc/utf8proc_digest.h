#pragma once

// Digests of what utf8proc answers over whole ranges of input. The build machine's utf8proc and
// the cross build's stand-in are put through the same loops, so equal digests mean the two agree
// on every input the loops reach.

#include <utf8proc.h>

#include <array>
#include <cstdint>

namespace marquill::utf8proc_digest {

// FNV-1a over the eight bytes of each value added.
class Digest {
 public:
  void add(std::int64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
      state_ ^= (static_cast<std::uint64_t>(value) >> shift) & 0xFF;
      state_ *= 0x100000001B3;
    }
  }
  std::uint64_t value() const { return state_; }

 private:
  std::uint64_t state_ = 0xCBF29CE484222325;
};

// Every input of one to three bytes, and every four-byte input whose last two bytes are taken
// from the values at the edges of the continuation range.
inline std::uint64_t decoding() {
  constexpr std::array<std::uint8_t, 8> kEdges = {0x00, 0x7F, 0x80, 0x81, 0xBE, 0xBF, 0xC0, 0xFF};
  Digest digest;
  std::array<utf8proc_uint8_t, 4> bytes{};
  auto decode = [&](utf8proc_ssize_t length) {
    utf8proc_int32_t code_point = 0;
    digest.add(utf8proc_iterate(bytes.data(), length, &code_point));
    digest.add(code_point);
  };
  decode(0);
  for (int b0 = 0; b0 < 256; ++b0) {
    bytes[0] = static_cast<utf8proc_uint8_t>(b0);
    decode(1);
    for (int b1 = 0; b1 < 256; ++b1) {
      bytes[1] = static_cast<utf8proc_uint8_t>(b1);
      decode(2);
      for (int b2 = 0; b2 < 256; ++b2) {
        bytes[2] = static_cast<utf8proc_uint8_t>(b2);
        decode(3);
      }
      for (std::uint8_t b2 : kEdges) {
        for (std::uint8_t b3 : kEdges) {
          bytes[2] = b2;
          bytes[3] = b3;
          decode(4);
          decode(-1);
        }
      }
    }
  }
  return digest.value();
}

// Every code point, and the values just outside their range.
inline std::uint64_t encoding() {
  Digest digest;
  for (utf8proc_int32_t code_point = -2; code_point <= 0x110001; ++code_point) {
    std::array<utf8proc_uint8_t, 4> bytes{};
    digest.add(utf8proc_encode_char(code_point, bytes.data()));
    for (utf8proc_uint8_t byte : bytes) digest.add(byte);
  }
  return digest.value();
}

// The properties of every code point and of the values just outside their range, less the
// indices into utf8proc's own tables of mappings.
inline std::uint64_t properties() {
  Digest digest;
  for (utf8proc_int32_t code_point = -2; code_point <= 0x110001; ++code_point) {
    const utf8proc_property_t* p = utf8proc_get_property(code_point);
    for (std::int64_t value : {std::int64_t{utf8proc_category(code_point)},
                               std::int64_t{p->category}, std::int64_t{p->combining_class},
                               std::int64_t{p->bidi_class}, std::int64_t{p->decomp_type},
                               std::int64_t{p->bidi_mirrored}, std::int64_t{p->comp_exclusion},
                               std::int64_t{p->ignorable}, std::int64_t{p->control_boundary},
                               std::int64_t{p->charwidth}, std::int64_t{p->boundclass}}) {
      digest.add(value);
    }
  }
  return digest.value();
}

}  // namespace marquill::utf8proc_digest
