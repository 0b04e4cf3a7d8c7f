#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace marquill {

// Text travels through the program as UTF-8; paths are built from it and turned back into it
// here, so that non-ASCII names survive on Windows, whose narrow paths use the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// The running executable's own file, absolute.
std::filesystem::path executable_path();

// An environment variable's value as UTF-8; nothing when it is unset.
std::optional<std::string> environment_variable(const char* name);

// The first executable file of that name in the folders of PATH; empty when there is none.
std::filesystem::path find_program(std::string_view name);

// The user's home folder (HOME, or USERPROFILE on Windows); empty when unknown.
std::filesystem::path home_directory();

}  // namespace marquill
