#include "platform/file_facts_win32.h"

#include "platform/file_facts.h"

namespace marquill {

namespace {

EntryKind kind_from_attributes(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::none;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::other : EntryKind::file;
}

}  // namespace

// FILETIME counts hundreds of nanoseconds from 1601.
FileFacts facts_of(DWORD size_high, DWORD size_low, const FILETIME& written) {
  const std::uint64_t ticks = (std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  return FileFacts{.size = (std::uint64_t{size_high} << 32) | size_low,
                   .modified_ns = static_cast<std::int64_t>(ticks * 100)};
}

EntryKind kind_of(const std::filesystem::path& path) {
  return kind_from_attributes(GetFileAttributesW(path.c_str()));
}

std::optional<FileFacts> file_facts(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return facts_of(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
}

// The facts count from 1601, in nanoseconds; 1970 came 11644473600 seconds later.
std::int64_t unix_seconds_of(std::int64_t modified_ns) {
  return modified_ns / 1'000'000'000 - 11'644'473'600;
}

// NTFS, exFAT and FAT32 with long names all take 255 UTF-16 units.
bool name_fits(const std::filesystem::path&, const std::filesystem::path& name) {
  return name.native().size() <= 255;
}

}  // namespace marquill
