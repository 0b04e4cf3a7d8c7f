/*
 * Finds the running program, programs on PATH and the home folder through the system and the
 * environment; a failed path lookup gives an empty path.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/paths.h"

namespace marquill {

std::filesystem::path executable_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // Given no room, this call only sets size to the bytes needed, terminator included.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  std::error_code ignored;
  return std::filesystem::weakly_canonical(buffer.data(), ignored);
#else
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored);
#endif
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path find_program(std::string_view name) {
  std::string folders = environment_variable("PATH").value_or("");
  for (std::size_t start = 0; start <= folders.size();) {
    // The last folder has no colon after it, so the end stands in: "/a:/b" gives 0 to 2, then 3 to
    // 5, and start 6 ends the loop.
    std::size_t colon = std::min(folders.find(':', start), folders.size());
    std::filesystem::path candidate =
        std::filesystem::path(folders.substr(start, colon - start)) / name;
    std::error_code error;
    // Empty entries are skipped, not read as the working folder; directories can pass X_OK too,
    // hence the regular-file test.
    if (colon > start && std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = colon + 1;
  }
  return {};
}

std::filesystem::path home_directory() {
  return path_from_utf8(environment_variable("HOME").value_or(""));
}

}  // namespace marquill
