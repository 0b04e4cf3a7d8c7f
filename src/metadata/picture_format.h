#pragma once

#include <optional>
#include <string_view>

#include "mp4/boxes.h"
#include "metadata/source_facts.h"

namespace marquill {

// How a track's pictures are sampled, from its codec configuration: hvcC states it; avcC states
// it for the high profiles when its writer added the extension, and otherwise its first sequence
// parameter set does. Nothing when neither can be read.
std::optional<SampleFormat> configured_sample_format(std::string_view entry, Bytes config);

}  // namespace marquill
