#pragma once

#include <optional>
#include <string_view>

#include "core/frame_size.h"
#include "metadata/source_facts.h"
#include "mp4/boxes.h"
#include "mp4/nal_units.h"

namespace marquill {

// How a track's pictures are sampled, from its codec configuration: hvcC states it; avcC states
// it for the high profiles when its writer added the extension, and otherwise its first sequence
// parameter set does. Nothing when neither can be read.
std::optional<SampleFormat> configured_sample_format(std::string_view entry, Bytes config);

// The size of the pictures that a sequence parameter set (a NAL unit, header first) describes,
// after its cropping window; nothing for another unit or one that cannot be read.
std::optional<FrameSize> coded_frame_size(VideoCodec codec, Bytes unit);

}  // namespace marquill
