#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/expected.h"
#include "platform/held_handle.h"

namespace marquill {

enum class LinkPolicy { follow, refuse };

// Errors of the program's own, beside the system's.
enum class FileError {
  not_regular = 1,
  not_own = 2,
  swapped = 3,
  too_open = 4,
  locked = 5,
  wait_stopped = 6
};
std::error_code make_error_code(FileError error);

}  // namespace marquill

template <>
struct std::is_error_code_enum<marquill::FileError> : std::true_type {};

namespace marquill {

// Appends the bytes to the file, creating it when absent, and closes it again. Anything but a
// regular file at the path (a FIFO, a device) is refused without blocking. With
// LinkPolicy::refuse a symbolic link at the path, or a file another user owns, is an error, so
// that nobody else can have a fixed name in a shared folder such as /tmp point at a file of the
// user's or catch what the program writes there.
Error append_to_file(const std::filesystem::path& file, std::string_view bytes, LinkPolicy links);

// Replaces the file's whole content with the bytes, creating it when absent.
Error replace_file(const std::filesystem::path& file, std::string_view bytes, LinkPolicy links);

// What makes a fixed name in a shared folder unfit to write to: a link, anything but a regular
// file, or a file another user owns. Nothing when the name is free or the user's own file.
Error shared_place_problem(const std::filesystem::path& file);

// Whether a folder on the way to the file (as its links resolve) is closed to other users, so
// that they cannot reach the file whatever its own permission bits say. Never on Windows.
bool closed_to_others(const std::filesystem::path& file);

// The user this process acts as (0 on Windows, as file owners are there).
std::uint32_t process_user();

// The process's own number, which no other running process has.
std::uint64_t process_number();

// The name this machine goes by on the network; empty when the system gives none.
std::string host_name();

// Replaces the whole content of the open file with the bytes. The handle is a descriptor on
// POSIX systems and a HANDLE on Windows.
Error replace_content(std::intptr_t handle, std::string_view bytes);

// A file at a fixed name in a folder every user can write to, such as /tmp, held open and
// locked for as long as this object lives: another run sees it is in use, and the system drops
// the lock when the holder dies. It is never opened through a link, and a file of another
// user's is refused, as is anything but a regular file.
class ClaimedFile {
 public:
  enum class State { held, taken, refused };

  static ClaimedFile claim(const std::filesystem::path& file);

  State state() const { return state_; }
  // Why the file was refused.
  const Error& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }

  // Replaces the whole content of the held file with the bytes.
  Error replace(std::string_view bytes) const;

  // Takes the held file's name out of its folder, but only while the name still leads to the
  // very file held: whatever else has come to stand there is left alone.
  Error remove() const;

 private:
  ClaimedFile(State state, Error error, std::filesystem::path path, std::intptr_t handle);

  State state_;
  Error error_;
  std::filesystem::path path_;
  HeldHandle handle_;  // open only while held
};

}  // namespace marquill
