#include "run/copy_at_name.h"

#include "encode/source_state.h"
#include "mp4/file_check.h"
#include "platform/files.h"

namespace marquill {

namespace {

EntryKind kind_of_refusal(const Error& error) {
  if (error == std::errc::no_such_file_or_directory) return EntryKind::none;
  if (error == std::errc::too_many_symbolic_link_levels) return EntryKind::link;
  if (error == FileError::not_regular) return EntryKind::other;
  return EntryKind::file;
}

}  // namespace

CopyAtName look_at_copy_name(const std::filesystem::path& copy,
                             const std::optional<FileFacts>& source) {
  const Expected<OpenFile> opened = OpenFile::open_to_read(copy, LinkPolicy::refuse);
  if (!opened) return {kind_of_refusal(opened.error())};
  const std::uint64_t size = opened->size().value_or(0);
  const ReadAt read_at = [&opened](std::uint64_t offset, std::span<std::uint8_t> into) {
    return opened->read_at(offset, into);
  };
  CopyAtName found{EntryKind::file, check_mp4(size, read_at).whole()};
  found.outdated = found.whole && made_from_older_state(size, read_at, source);
  return found;
}

}  // namespace marquill
