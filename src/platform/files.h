#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace marquill {

enum class LinkPolicy { follow, refuse };

// Errors of the program's own, beside the system's.
enum class FileError { not_regular = 1 };
std::error_code make_error_code(FileError error);

// Appends the bytes to the file, creating it when absent, and closes it again. Anything but a
// regular file at the path (a FIFO, a device) is refused without blocking. With
// LinkPolicy::refuse a symbolic link at the path is an error, so that a fixed name in a shared
// folder such as /tmp cannot be pointed at another file of the user's.
std::error_code append_to_file(const std::filesystem::path& file, std::string_view bytes,
                               LinkPolicy links);

// Replaces the file's whole content with the bytes, creating it when absent.
std::error_code replace_file(const std::filesystem::path& file, std::string_view bytes,
                             LinkPolicy links);

}  // namespace marquill

template <>
struct std::is_error_code_enum<marquill::FileError> : std::true_type {};
