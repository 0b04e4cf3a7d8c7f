/*
 * Decides where a source's captioned copy goes and which names mark finished and temporary copies.
 * The functions work on path text alone, except existing_folder_of, which asks the file system.
 */
#include "core/output_naming.h"

#include <string>

#include "core/text.h"
#include "platform/output_file.h"

namespace marquill {

OutputPlace output_place(const std::filesystem::path& source) {
  std::filesystem::path folder = source.parent_path() / kOutputFolderName;
  std::filesystem::path name = source.stem();
  name += std::string(kOutputSuffix);
  return {folder, folder / name};
}

OutputPlace copy_place(const FoundVideo& video, const std::filesystem::path& folder_name,
                       const std::optional<std::filesystem::path>& output_root) {
  if (!output_root) return output_place(video.path);
  std::filesystem::path folder = *output_root;
  if (video.found_in) {
    folder /= folder_name;
    // For a video /a/card/DCIM/x.mov found in /a/card this is "DCIM"; a video directly in the
    // folder gives ".", which adds nothing.
    const std::filesystem::path below =
        video.path.parent_path().lexically_relative(*video.found_in);
    if (!below.empty() && below != ".") folder /= below;
  }
  folder = folder.lexically_normal();
  // Normalizing "out/." leaves "out/", whose file name is empty; the parent drops that trailing
  // separator. A bare root has no relative part and stays as it is.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  std::filesystem::path name = video.path.stem();
  name += std::string(kOutputSuffix);
  return {folder, folder / name, false};
}

std::filesystem::path shown_output_folder(const OutputPlace& out) {
  return out.beside_source ? std::filesystem::path(kOutputFolderName) : out.folder;
}

std::filesystem::path existing_folder_of(const OutputPlace& out) {
  std::filesystem::path folder = out.folder;
  std::error_code error;
  // Each step drops one component, so the walk ends at the root or, for a relative path, at an
  // empty one, which stands for the current folder.
  while (folder.has_relative_path() && !std::filesystem::is_directory(folder, error)) {
    folder = folder.parent_path();
  }
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::filesystem::path temporary_prefix(const std::filesystem::path& source) {
  std::filesystem::path prefix = ".";
  prefix += source.stem();
  prefix += "~";
  return prefix;
}

bool is_temporary_of(const std::filesystem::path& source, const std::filesystem::path& name) {
  return is_temporary_name(temporary_prefix(source), name);
}

bool is_output_name(std::string_view file_name) {
  // The suffix is lower case, so lowering the name makes "A_OVERLAY.MP4" match; it may stand
  // anywhere in the name.
  return ascii_lower(file_name).find(kOutputSuffix) != std::string::npos;
}

}  // namespace marquill
