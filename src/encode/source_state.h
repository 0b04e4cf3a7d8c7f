#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// The state of the source that a copy was made from, as the copy records it in its metadata: the
// source's length and when it was last written.
struct SourceRecord {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const SourceRecord&) const = default;
};

// The record as the text of the copy's comment.
std::string record_text(const SourceRecord& record);

// The record in a copy of that many bytes read through read_at; nothing when the copy has none
// (one made before copies carried it).
std::optional<SourceRecord> read_source_record(std::uint64_t size, const ReadAt& read_at);

// Whether the copy of that many bytes, read through read_at, was made from another state of the
// source than the one its facts give now (an upload that has since completed, a recording
// replaced). A copy that records no state (made before copies did) was not.
bool made_from_older_state(std::uint64_t size, const ReadAt& read_at,
                           const std::optional<FileFacts>& source);

}  // namespace marquill
