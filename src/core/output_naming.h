#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace marquill {

inline constexpr std::string_view kOutputFolderName = "with_overlay";
inline constexpr std::string_view kOutputSuffix = "_overlay.mp4";

// Where a source video's captioned copy goes: D/with_overlay/S_overlay.mp4 for D/S.ext, or
// under the folder the user named for the copies.
struct OutputPlace {
  std::filesystem::path folder;
  std::filesystem::path file;
  bool beside_source = true;
};

OutputPlace output_place(const std::filesystem::path& source);

// What chose a video for the run: the selected folder it was found below, or nothing when the
// video itself was selected.
struct FoundVideo {
  std::filesystem::path path;
  std::optional<std::filesystem::path> found_in;
};

// The one answer to where a video's copy goes. Without a folder for the copies, beside the
// source. With one (OUT), the copies mirror the selection, so that nothing is written where the
// sources lie: a video below a selected folder F goes to OUT/<F's name>/<its folder below F>/,
// a video selected by name straight into OUT. folder_name is F's own name, which a selection
// such as "." or "card/" does not spell out.
OutputPlace copy_place(const FoundVideo& video, const std::filesystem::path& folder_name,
                       const std::optional<std::filesystem::path>& output_root);

// The output folder as the log names it: "with_overlay" beside the source, the whole path
// elsewhere.
std::filesystem::path shown_output_folder(const OutputPlace& out);

// The output folder, or the nearest folder above it that exists: where the copy's file system
// can be asked before the folder is made.
std::filesystem::path existing_folder_of(const OutputPlace& out);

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
