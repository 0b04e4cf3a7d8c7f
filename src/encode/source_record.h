#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "encode/source_state.h"
#include "mp4/boxes.h"

namespace marquill {

// What a copy records of the source it was made from, on the last line of its comment: the
// source's state, when the copy was made, and the camera record the caption came from, which
// tells a recording replaced by another of the same name from the same one grown or damaged.
struct SourceRecord {
  std::uint64_t size = 0;
  // Nothing in a copy made by a version that recorded the source's time instead.
  std::optional<std::uint64_t> digest;
  std::optional<std::int64_t> made;  // seconds since 1970, UTC
  // The camera record's start (seconds since 1970, UTC) and name; nothing for a caption of
  // defaults, and in a copy made before copies recorded them.
  std::optional<std::int64_t> start_utc;
  std::optional<std::string> camera;

  bool operator==(const SourceRecord&) const = default;
};

// The record as the line of the copy's comment.
std::string record_text(const SourceRecord& record);

// The copy's comment: the source's own, when it has one, with the record on a line after it.
std::string copy_comment(const std::optional<std::string>& source_comment,
                         const SourceRecord& record);

// The comment of an MP4 file of that many bytes read through read_at, where FFmpeg writes and
// reads it; nothing when it has none.
std::optional<std::string> mp4_comment(std::uint64_t size, const ReadAt& read_at);

// The record on the comment's last line; nothing when that line is none.
std::optional<SourceRecord> record_in_comment(std::string_view comment);

// The record in a copy of that many bytes read through read_at; nothing when the copy has none
// (one made before copies carried it, or a file this program did not make).
std::optional<SourceRecord> read_source_record(std::uint64_t size, const ReadAt& read_at);

// The same for a copy on disk.
std::optional<SourceRecord> read_source_record(const std::filesystem::path& copy);

// Whether the copy was made from other bytes of the source than it has now (an upload that has
// since completed, a recording replaced or damaged). Its time is no part of it. Of a copy that
// recorded the source's time instead of a digest, only the length is compared.
bool made_from_older_state(const SourceRecord& record, const SourceState& now);

// The same for a copy on disk; a copy that records nothing (made before copies did) was not.
bool made_from_older_state(const std::filesystem::path& copy,
                           const std::optional<SourceState>& now);

}  // namespace marquill
