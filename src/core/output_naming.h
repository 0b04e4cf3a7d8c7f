#pragma once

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

// Whether a file name marks a captioned copy, which is never taken as a source.
bool is_output_name(std::string_view file_name);

}  // namespace marquill
