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

// The random part is exactly its length of lower-case letters and digits, so the temporary
// files of a video named "a" and of one named "a~b" are never mistaken for each other.
bool is_temporary_of(const std::filesystem::path& source, const std::filesystem::path& name) {
  const std::filesystem::path::string_type prefix = temporary_prefix(source).native();
  const std::filesystem::path::string_type& whole = name.native();
  if (whole.size() != prefix.size() + kTemporarySuffixLength || !whole.starts_with(prefix)) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < whole.size(); ++i) {
    const auto c = whole[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool is_output_name(std::string_view file_name) {
  return ascii_lower(file_name).find(kOutputSuffix) != std::string::npos;
}

}  // namespace marquill
