#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "mp4/boxes.h"
#include "mp4/nal_units.h"

namespace marquill {

// What a track's avcC or hvcC box holds: the size of the length prefix before each NAL unit in
// its samples, and the NAL units stored with it (parameter sets, sometimes SEI), header first.
struct CodecConfig {
  std::size_t length_size = 4;
  std::vector<Bytes> units;  // pointing into the box's content
};

// Nothing when the box is damaged or gives a length prefix of 3 bytes, which no writer uses.
std::optional<CodecConfig> read_codec_config(VideoCodec codec, Bytes config);

}  // namespace marquill
