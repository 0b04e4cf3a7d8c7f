#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace marquill {

enum class LinkPolicy { follow, refuse };

// Appends the bytes to the file, creating it when absent, and closes it again. With
// LinkPolicy::refuse a symbolic link at the path is an error, so that a fixed name in a shared
// folder such as /tmp cannot be pointed at another file of the user's.
std::error_code append_to_file(const std::filesystem::path& file, std::string_view bytes,
                               LinkPolicy links);

// Replaces the file's whole content with the bytes, creating it when absent.
std::error_code replace_file(const std::filesystem::path& file, std::string_view bytes,
                             LinkPolicy links);

}  // namespace marquill
