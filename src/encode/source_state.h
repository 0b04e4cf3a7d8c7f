#pragma once

#include <cstdint>
#include <optional>

#include "mp4/boxes.h"
#include "platform/output_file.h"

namespace marquill {

// What tells whether a source changed while it was being captioned: its length, and a digest of
// its movie box and its last bytes, where an upload or a recorder writes. When it was last
// written is no part of it: a touch changes no byte.
struct SourceState {
  std::uint64_t size = 0;
  std::uint64_t digest = 0;

  bool operator==(const SourceState&) const = default;
};

// The state of a file of that many bytes read through read_at; nothing when it cannot be read.
std::optional<SourceState> source_state(std::uint64_t size, const ReadAt& read_at);

// The state of a file held open.
std::optional<SourceState> source_state(const OpenFile& file);

// The top-level movie box, where it lies whole inside a file of that many bytes.
std::optional<Box> movie_box(std::uint64_t size, const ReadAt& read_at);

}  // namespace marquill
