#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace marquill {

// Creates the file, empty, only if nothing at all has that name, not even a link (which is never
// followed); otherwise the result is std::errc::file_exists.
std::error_code create_new_file(const std::filesystem::path& file);

// Creates a new, empty file in the folder under a fresh name that nobody can guess beforehand:
// ".mq-" and eight random letters or digits. The name never ends in ".mp4", so a folder walk
// never takes the file for a video, and at 12 bytes it is shorter than any output name
// "<S>_overlay.mp4", so it fits wherever that fits. The file is created exclusively and a link
// at the name is never followed: whatever someone planted there makes the next name be tried.
// Returns the file's path, or an empty path with the reason in error.
std::filesystem::path create_temporary_file(const std::filesystem::path& folder,
                                            std::error_code& error);

// Gives the file its new name unless that name is taken: then the result is
// std::errc::file_exists and nothing moves. Both names must lie on one file system.
std::error_code rename_without_replacing(const std::filesystem::path& from,
                                         const std::filesystem::path& to);

// Makes the file's content durable on disk before the call returns. A link is refused.
std::error_code flush_file(const std::filesystem::path& file);

// Makes a rename within the folder durable on disk. Windows has nothing to do here: a rename
// is made durable by the rename itself.
std::error_code flush_folder(const std::filesystem::path& folder);

// Whether the path is a folder itself, not a link or junction to one nor anything else.
bool is_real_folder(const std::filesystem::path& path);

// An exclusive claim on a lock file, taken without waiting. The system drops the claim when the
// holder is destroyed or its process ends in any way, so a crash leaves no stale claim. The lock
// file is created when absent and is left in place on release: removing it would let a run that
// opened the old file before the removal lock it while a third run locks a new file under the
// same name, and both would hold "the" claim.
class FileLock {
 public:
  enum class State { held, taken, error };

  // Opens the lock file (never through a link) and tries to claim it: held when this call got
  // it, taken when another holder has it, error when the file cannot be opened or locked.
  static FileLock try_lock(const std::filesystem::path& file);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  State state() const { return state_; }
  std::error_code error() const { return error_; }

 private:
  FileLock(State state, std::error_code error, std::intptr_t handle);
  void release();

  State state_;
  std::error_code error_;
  std::intptr_t handle_;  // the open lock file; -1 when there is none
};

}  // namespace marquill
