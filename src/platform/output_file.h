#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/expected.h"
#include "platform/file_facts.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/held_handle.h"

namespace marquill {

// How many random letters or digits end a temporary name.
inline constexpr std::size_t kTemporarySuffixLength = 6;

// Whether the name is one that OutputFolder::create_temporary makes under the prefix: the prefix
// and exactly kTemporarySuffixLength lower-case letters or digits, so that the temporary files
// made under "a~" and under "a~b~" are never mistaken for each other.
bool is_temporary_name(const std::filesystem::path& prefix, const std::filesystem::path& name);

// The most of a lock file's note that is read: a note is a few short lines.
inline constexpr std::size_t kLockNoteLimit = 1024;

// A file the program holds open. Reads and flushes go to the file itself, whatever happens to
// its name meanwhile.
class OpenFile {
 public:
  OpenFile() = default;
  // Opens a file to read it, once: every fact, every read and every child's access go through
  // this open file afterwards, so that nothing done to the name later can put another file in its
  // place. A link at the name is followed (the one the user chose) unless links says otherwise.
  // Anything but a regular file is refused, without blocking on a FIFO. On Windows the file is
  // held without sharing deletion or writing, so that while it is open nobody can rename it or
  // change its bytes.
  static Expected<OpenFile> open_to_read(const std::filesystem::path& file,
                                         LinkPolicy links = LinkPolicy::follow);

  bool is_open() const { return handle_.is_open(); }
  // Its name in the folder that made it.
  const std::filesystem::path& name() const { return name_; }
  std::optional<std::uint64_t> size() const;
  std::optional<FileFacts> facts() const;
  std::optional<FileIdentity> identity() const;
  // Fills into with the bytes at the offset; false when they cannot all be read.
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> into) const;
  // Makes the content durable on disk before the call returns.
  Error flush() const;
  // Has the system start writing what the file holds so far to disk, without waiting for it,
  // so that a flush at the end finds little left to write. Only a head start: durability still
  // takes flush. Does nothing on systems without such a call.
  void start_write_back() const;
  // What ChildOptions::handed takes for a child that is to reach this file.
  std::intptr_t handle_for_child() const { return handle_.get(); }
  // The name by which a child reaches this very file when it is handed on at that place in
  // ChildOptions::handed: "/dev/fd/3" for the first on POSIX systems, where nothing done to the
  // file's name can redirect it; on Windows the file's own path, which the open handle keeps
  // from being renamed, replaced or removed. Asked for just before each child that reads the
  // file starts, since on macOS the child shares the descriptor's reading position.
  std::string name_for_child(std::size_t place) const;
  // Gives the file its permission bits (less the user's mask) and, where the system lets this
  // process, the owner and group given; the owner is kept where it may not be given away, and
  // a failure to change either is no error: the file keeps what it had. Nothing on Windows.
  void set_access(unsigned mode, std::uint32_t owner, std::uint32_t group) const;
  // Sets when the file was last written, as another file's facts give it (modified_ns).
  Error set_modified(std::int64_t modified_ns) const;

 private:
  friend class OutputFolder;
  OpenFile(std::intptr_t handle, std::filesystem::path name, std::filesystem::path path);

  HeldHandle handle_;
  std::filesystem::path name_;
  std::filesystem::path path_;  // the folder's path with the name, for the systems that need it
};

// An exclusive claim on a lock file, taken without waiting. The system drops the claim when the
// holder is destroyed or its process ends in any way, so a crash leaves no stale claim.
class FileLock {
 public:
  enum class State { held, taken, error };

  // Opens the lock file (never through a link), creating it readable by its owner alone, and
  // tries to claim it: held when this call got it, taken when another holder has it, error when
  // the file cannot be opened or locked.
  static FileLock try_lock(const std::filesystem::path& file);

  State state() const { return state_; }
  const Error& error() const { return error_; }

  // Replaces the held file's content with a note that tells others who holds it, and sends it on
  // to the file server at once, so that runs on other machines sharing the folder read it too.
  Error write_note(std::string_view note) const;
  // What the file held (its first kLockNoteLimit bytes) when this call found it taken; empty
  // otherwise, and when the holder had written nothing yet.
  const std::string& holder_note() const { return holder_note_; }

 private:
  friend class OutputFolder;
  FileLock(State state, Error error, std::intptr_t handle);

  State state_;
  Error error_;
  HeldHandle handle_;  // the open lock file, when there is one
  std::string holder_note_;
};

enum class Replace { never, yes };

// How a rename that must not replace was made: by the system's own rename that never replaces,
// by a hard link and the removal of the old name, or, on file systems that have neither (some
// network and FUSE ones), by a look at the name and a plain rename. That last is safe only under
// the claim on the video, which keeps every other run of the program away from the name.
enum class RenameWay { no_replace, link, checked };

// A name noted for removal should the program be ended at once; the note goes with the object.
class RemovedOnAbruptEnd {
 public:
  explicit RemovedOnAbruptEnd(int slot = -1) : slot_(slot) {}
  RemovedOnAbruptEnd(RemovedOnAbruptEnd&& other) noexcept;
  RemovedOnAbruptEnd& operator=(RemovedOnAbruptEnd&& other) noexcept;
  RemovedOnAbruptEnd(const RemovedOnAbruptEnd&) = delete;
  RemovedOnAbruptEnd& operator=(const RemovedOnAbruptEnd&) = delete;
  ~RemovedOnAbruptEnd();

 private:
  int slot_;
};

// A folder held open, so that every name below it is looked up in the folder that was opened,
// even when someone who can write beside it swaps its name for a link to somewhere else.
class OutputFolder {
 public:
  // Opens the folder itself: a link to a folder, or anything but a folder, is refused.
  static Expected<OutputFolder> open(const std::filesystem::path& folder);

  const std::filesystem::path& path() const { return path_; }

  EntryKind kind_of(const std::filesystem::path& name) const;

  // The names in the folder, "." and ".." left out.
  std::vector<std::filesystem::path> names() const;

  // Creates a new file under prefix + kTemporarySuffixLength random letters or digits, with the
  // permission bits given (less the user's mask), exclusively and never through a link: whatever
  // sits at a name makes the next one be tried.
  Expected<OpenFile> create_temporary(const std::filesystem::path& prefix, unsigned mode) const;

  // Gives the file the new name. With Replace::never a taken name is std::errc::file_exists and
  // nothing moves; with Replace::yes a file there is replaced in one step. way, when given, is
  // told how a Replace::never rename was made.
  Error rename(OpenFile& file, const std::filesystem::path& to, Replace replace,
               RenameWay* way = nullptr) const;

  // Removes the file's name and closes it.
  Error discard(OpenFile& file) const;

  // Gives a file in the folder another name there, never replacing what has that name
  // (std::errc::file_exists then, and nothing moves).
  Error keep_aside(const std::filesystem::path& from, const std::filesystem::path& to) const;

  // Removes a name (not a folder); a link goes itself, never what it points to.
  Error remove(const std::filesystem::path& name) const;

  // Makes the renames and removals in the folder durable on disk.
  Error flush() const;

  // Claims the lock file of that name, as FileLock::try_lock does, for the file the name leads
  // to once the lock is had: a lock on a file whose name its holder removed meanwhile is taken
  // again. after_open, when given, runs between the first open and its lock (a test stands
  // another run in that moment).
  FileLock lock(const std::filesystem::path& name,
                const std::function<void()>& after_open = {}) const;

  // Appends the row to the file of that name in the folder (never through a link, and only to a
  // regular file), creating it with the header first when it is new or empty. The file is locked
  // for the while, so that runs appending at once, on one machine or on several sharing the
  // folder, each write whole rows and only one of them the header. The lock is tried in short
  // steps for up to lock_wait (then FileError::locked) and no longer once a stop is asked for
  // (FileError::wait_stopped): whoever can read the file can lock it.
  // The row tells of a file whose permission bits are mode: the table is narrowed to them (its
  // owner keeps reading and writing it) and never widened, and, where this process may, given
  // the folder's owner and group. A table that stays readable by more users than mode allows
  // gets no row (FileError::too_open). Windows keeps its rights as they are.
  Error append_row(const std::filesystem::path& name, std::string_view header, std::string_view row,
                   unsigned mode, std::chrono::milliseconds lock_wait) const;

  // Makes a folder that this process created belong with the folder it lies in: when that
  // folder is another user's (a run by root over a user's recordings), this one gets its owner,
  // group and permission bits too, where the system lets this process, so that its owner can
  // delete what lies in it. Nothing on Windows.
  void belong_with(const std::filesystem::path& parent) const;

  // While the result lives, the name is removed from the folder if the program is ended at once
  // (see interrupt.h), so that a second Ctrl-C leaves no temporary file or claim behind.
  RemovedOnAbruptEnd remove_on_abrupt_end(const std::filesystem::path& name) const;

 private:
  OutputFolder(std::intptr_t handle, std::filesystem::path path);

  HeldHandle handle_;
  std::filesystem::path path_;
};

}  // namespace marquill
