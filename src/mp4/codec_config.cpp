/*
 * Reads the length prefix's size and the stored NAL units out of a decoder configuration, as views
 * into its bytes.
 */
#include "mp4/codec_config.h"

namespace marquill {

std::optional<CodecConfig> read_codec_config(VideoCodec codec, Bytes config) {
  Fields f{config};
  CodecConfig read;
  const auto unit = [&] {
    const Bytes nal = f.take_bytes(f.take(2));
    if (f.ok) read.units.push_back(nal);
  };
  if (codec == VideoCodec::h264) {
    f.skip(4);
    // The low two bits hold the size less one: 0xFF gives 4.
    read.length_size = (f.take(1) & 0x03) + 1;
    const auto sps = f.take(1) & 0x1F;
    for (std::uint64_t i = 0; i < sps && f.ok; ++i) unit();
    const auto pps = f.take(1);
    for (std::uint64_t i = 0; i < pps && f.ok; ++i) unit();
  } else {
    f.skip(21);
    read.length_size = (f.take(1) & 0x03) + 1;
    const auto arrays = f.take(1);
    // Testing f.ok ends the loops at the first short read, whatever counts the box claims.
    for (std::uint64_t a = 0; a < arrays && f.ok; ++a) {
      f.skip(1);
      const auto units = f.take(2);
      for (std::uint64_t i = 0; i < units && f.ok; ++i) unit();
    }
  }
  if (!f.ok || read.length_size == 3) return std::nullopt;
  return read;
}

}  // namespace marquill
