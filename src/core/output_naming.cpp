#include "core/output_naming.h"

#include <string>

#include "core/text.h"

namespace marquill {

OutputPlace output_place(const std::filesystem::path& source) {
  std::filesystem::path folder = source.parent_path() / kOutputFolderName;
  std::filesystem::path name = source.stem();
  name += std::string(kOutputSuffix);
  return {folder, folder / name};
}

bool is_output_name(std::string_view file_name) {
  return ascii_lower(file_name).find(kOutputSuffix) != std::string::npos;
}

}  // namespace marquill
