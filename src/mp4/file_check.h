#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "mp4/boxes.h"
#include "mp4/mp4_error.h"
#include "platform/expected.h"

namespace marquill {

// What the check of an MP4 file found. A file is whole when there is no problem.
struct Mp4Check {
  Error problem;  // Mp4Error::not_whole, with a short reason for the user such as "no moov box"
  // The movie's length from its header; nothing when the header leaves it unknown.
  std::optional<double> duration_seconds;

  bool whole() const { return !problem; }
};

// Checks a file of that many bytes, read through read_at: its top-level boxes fill it exactly,
// with an ftyp, a moov and an mdat among them, and the moov holds a video track and a movie
// header. Only box headers and the few small boxes looked into are read, never the media data.
Mp4Check check_mp4(std::uint64_t size, const ReadAt& read_at);

// The same check over a file held in memory.
Mp4Check check_mp4_bytes(std::span<const std::uint8_t> bytes);

// The same check over a file on disk, read in place.
Mp4Check check_mp4_file(const std::filesystem::path& file);

}  // namespace marquill
