#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/log.h"
#include "platform/output_file.h"

namespace marquill {

// The copy already at the output's name, made from an earlier state of the source.
struct OldCopy {
  std::optional<double> seconds;  // its length, where it is known
  // Where it is kept when the source is now another recording. Nothing: the same recording
  // grown or damaged, whose copy is replaced only by one at least as whole.
  std::optional<std::filesystem::path> kept_as;
};

// The name under which a copy made at that time (seconds since 1970, UTC) of a source with that
// stem is kept aside: "{stem}.{YYYYMMDDTHHMMSSZ}_overlay.mp4", still a copy's name, so never
// taken as a source.
std::filesystem::path kept_copy_name(const std::filesystem::path& stem, std::int64_t made);

// Whether the new copy of the changed source may take the old one's place: FFmpeg decoded the
// source without errors, and the new copy is no more than a second shorter. Says why not.
bool replaces_old_copy(const LogTarget& log, const std::string& source_name, const OldCopy& old,
                       std::size_t decode_errors, std::optional<double> new_seconds);

// Moves the old copy out of the new one's way, to its name of its own; false, said, when it
// cannot, and then the new copy is not put in place.
bool keep_old_copy(const LogTarget& log, const OutputFolder& folder,
                   const std::filesystem::path& copy_name, const std::filesystem::path& kept_as);

}  // namespace marquill
