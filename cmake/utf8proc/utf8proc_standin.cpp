// The part of utf8proc that Marquill uses, for targets where the system has no utf8proc of its
// own. The Unicode properties are the build machine's utf8proc's, written into a table at build
// time, so both builds classify every character alike. Functions not defined here fail at link
// time rather than answer differently.

#include <utf8proc.h>

#include <cstdint>

namespace {

#include "utf8proc_properties.inc"

constexpr utf8proc_int32_t kCodePoints = 0x110000;

bool is_continuation(utf8proc_uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The range the second byte must fall in after each lead byte: narrower than the continuation
// range where it rules out overlong forms, surrogates and values past U+10FFFF.
struct SecondByte {
  utf8proc_uint8_t low = 0x80;
  utf8proc_uint8_t high = 0xBF;
};

SecondByte second_byte_range(utf8proc_uint8_t lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {};
  }
}

// How many bytes the sequence has, from its lead byte; 0 for a byte that cannot lead one.
utf8proc_ssize_t sequence_length(utf8proc_uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

extern "C" {

utf8proc_ssize_t utf8proc_iterate(const utf8proc_uint8_t* str, utf8proc_ssize_t strlen,
                                  utf8proc_int32_t* codepoint_ref) {
  *codepoint_ref = -1;
  if (strlen == 0) return 0;
  const utf8proc_ssize_t available = strlen < 0 ? 4 : strlen;
  const utf8proc_ssize_t length = sequence_length(str[0]);
  if (length == 0 || length > available) return UTF8PROC_ERROR_INVALIDUTF8;
  if (length == 1) {
    *codepoint_ref = str[0];
    return 1;
  }
  const SecondByte second = second_byte_range(str[0]);
  if (str[1] < second.low || str[1] > second.high) return UTF8PROC_ERROR_INVALIDUTF8;
  utf8proc_int32_t value = str[0] & (0x7F >> length);
  for (utf8proc_ssize_t i = 1; i < length; ++i) {
    if (!is_continuation(str[i])) return UTF8PROC_ERROR_INVALIDUTF8;
    value = (value << 6) | (str[i] & 0x3F);
  }
  *codepoint_ref = value;
  return length;
}

// Like utf8proc, encodes surrogates too: the caller is trusted to pass a valid code point.
utf8proc_ssize_t utf8proc_encode_char(utf8proc_int32_t codepoint, utf8proc_uint8_t* dst) {
  if (codepoint < 0 || codepoint >= kCodePoints) return 0;
  if (codepoint < 0x80) {
    dst[0] = static_cast<utf8proc_uint8_t>(codepoint);
    return 1;
  }
  const utf8proc_ssize_t length = codepoint < 0x800 ? 2 : codepoint < 0x10000 ? 3 : 4;
  for (utf8proc_ssize_t i = length - 1; i > 0; --i) {
    dst[i] = static_cast<utf8proc_uint8_t>(0x80 | (codepoint & 0x3F));
    codepoint >>= 6;
  }
  dst[0] = static_cast<utf8proc_uint8_t>(((0xFF00 >> length) & 0xFF) | codepoint);
  return length;
}

const utf8proc_property_t* utf8proc_get_property(utf8proc_int32_t codepoint) {
  if (codepoint < 0 || codepoint >= kCodePoints) return &kRows[0];
  const std::uint16_t page_start = kPageStarts[codepoint >> 8];
  return &kRows[kRowIndices[page_start + (codepoint & 0xFF)]];
}

utf8proc_category_t utf8proc_category(utf8proc_int32_t codepoint) {
  return static_cast<utf8proc_category_t>(utf8proc_get_property(codepoint)->category);
}

// As utf8proc 2.8 answers: the width its table holds.
int utf8proc_charwidth(utf8proc_int32_t codepoint) {
  return utf8proc_get_property(codepoint)->charwidth;
}

}  // extern "C"
