#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace marquill {

// What tells one file from another whatever path names it: links, "..", another case on a system
// that ignores case, a short name on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;

  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file a path leads to (links followed); nothing when it cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace marquill
