#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace marquill {

inline constexpr std::string_view kOutputFolderName = "with_overlay";
inline constexpr std::string_view kOutputSuffix = "_overlay.mp4";

// Where a source video's captioned copy goes: D/with_overlay/S_overlay.mp4 for D/S.ext.
struct OutputPlace {
  std::filesystem::path folder;
  std::filesystem::path file;
};

OutputPlace output_place(const std::filesystem::path& source);

// The start of the names of a source's temporary copies in its output folder: "." and the
// source's stem and "~", followed by a random part. The name tells which video a temporary file
// was made for, so the run that claims a video can clear what runs that died left of it; it is
// never longer than the copy's own name, so it fits wherever that does, and never ends in
// ".mp4", so no folder walk takes it for a video.
std::filesystem::path temporary_prefix(const std::filesystem::path& source);

// Whether the name in the output folder is a temporary copy of the source.
bool is_temporary_of(const std::filesystem::path& source, const std::filesystem::path& name);

// Whether a file name marks a captioned copy, which is never taken as a source.
bool is_output_name(std::string_view file_name);

}  // namespace marquill
