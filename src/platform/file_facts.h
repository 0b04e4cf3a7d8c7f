#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace marquill {

// What a name in a folder is, looked at without following a link.
enum class EntryKind { none, file, link, other };

// What the path names, looked at without following a link at its end.
EntryKind kind_of(const std::filesystem::path& path);

// What is known of a file that tells whether it changed: its length, when it was last written,
// its permission bits, owner and group (0 where the system has none), and when anything of it
// last changed, which no user can set back, unlike the time it was written (0 on Windows, where
// a source held open cannot be written).
struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  unsigned mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileFacts&) const = default;
};

// The facts of the file the path names (a link is followed); nothing when it cannot be read.
std::optional<FileFacts> file_facts(const std::filesystem::path& file);

// Whether a file of that name can be made in the folder: the folder's file system sets the longest
// name it takes, and that can be asked before any file below the folder exists.
bool name_fits(const std::filesystem::path& folder, const std::filesystem::path& name);

// When a file was last written, in whole seconds since 1970 in UTC, from its facts' modified_ns
// (whose start differs between systems).
std::int64_t unix_seconds_of(std::int64_t modified_ns);

// Permission bits for a copy of a file with the source's bits: the group and others may read
// the copy only where they may read the source.
unsigned copy_mode(unsigned source_mode);

}  // namespace marquill
