#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

namespace marquill {

// The encoder every FFmpeg carries and every run falls back to.
inline constexpr std::string_view kSoftwareEncoder = "libx264";

// How one H.264 encoder is asked for a copy like libx264's: constant quality comparable to CRF
// 23, 8-bit 4:2:0. The caption filter runs on the processor whichever encoder takes its frames.
struct EncoderSettings {
  std::string_view name;
  std::vector<std::string_view> before_input;  // a device to open, where the encoder needs one
  std::string_view filter_tail;                // after the caption filter: frames to the device
  std::vector<std::string_view> quality;       // the constant-quality mode
  // The format of every copy; empty: the source's own where it plays everywhere (libx264).
  std::string_view pixel_format;
};

// The settings of an encoder this program knows; nothing for any other name.
const EncoderSettings* encoder_settings(std::string_view name);

bool is_hardware_encoder(std::string_view name);

// The hardware encoders that a system of this kind can have, in the order "auto" tries them.
std::vector<std::string_view> auto_candidates(Os os);

// FFmpeg's video arguments for the encoder after the input: the filter, the encoder and its
// quality, or the bit-rate cap in place of a hardware encoder's quality.
std::vector<std::string> encoder_arguments(const EncoderSettings& settings,
                                           const std::string& filter,
                                           std::optional<std::uint64_t> max_bits_per_second,
                                           bool to_yuv420p);

// A one-frame encode through the filter at the size given, written nowhere, that tells whether
// the encoder runs on this machine. Errors alone are reported.
std::vector<std::string> trial_arguments(const std::string& ffmpeg, const EncoderSettings& settings,
                                         const std::string& filter, int width, int height);

}  // namespace marquill
