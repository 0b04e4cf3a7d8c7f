#pragma once

#include <filesystem>
#include <optional>

#include "platform/output_file.h"

namespace marquill {

// What sits at a copy's name: nothing, a link, something other than a file, or a file, which is a
// whole video or not and was made from the source as it is now or from an older state of it.
struct CopyAtName {
  EntryKind kind = EntryKind::none;
  bool whole = false;
  bool outdated = false;

  // A whole video of the source as it is: the video is done.
  bool done() const { return kind == EntryKind::file && whole && !outdated; }
};

// Looks through one open of the name that neither blocks nor follows a link, so that whoever can
// write into the folder cannot hang the run with a FIFO there, nor have the look and the reads
// meet two different files. A file that cannot be read counts as not whole.
CopyAtName look_at_copy_name(const std::filesystem::path& copy,
                             const std::optional<FileFacts>& source);

}  // namespace marquill
