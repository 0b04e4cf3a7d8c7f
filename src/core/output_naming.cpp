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
  return ascii_lower(file_name).find(kOutputSuffix) != std::string::npos;
}

}  // namespace marquill
