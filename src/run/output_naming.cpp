/*
 * Builds the path of a video's copy from the path of its source, and recognises such copies by
 * name.
 */
#include "run/output_naming.h"

#include <algorithm>
#include <string>

namespace marquill {

OutputPlace output_place(const std::filesystem::path& source) {
  std::filesystem::path folder = source.parent_path() / kOutputFolderName;
  // The extension is dropped, so "a.mp4" and "a.mov" in one folder get the same copy path.
  std::filesystem::path name = source.stem();
  name += std::string(kOutputSuffix);
  return {folder, folder / name};
}

bool is_output_name(std::string_view file_name) {
  std::string lower(file_name);
  // Lowers only A to Z, whatever the locale: 'A' (65) becomes 'a' (97).
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return lower.find(kOutputSuffix) != std::string::npos;
}

}  // namespace marquill
