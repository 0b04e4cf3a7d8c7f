#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace marquill {

// The text with every byte sequence that is not valid UTF-8 left out.
std::string drop_invalid_utf8(std::string_view bytes);

enum class LineBreaks { replace, keep };

// The text as it may be shown on a terminal or written to a line-based file: every control
// character (C0, DEL, C1) and every byte that is not valid UTF-8 becomes "?", so that a file
// name can neither add a line nor send an escape sequence. Line breaks and tabs survive where
// asked.
std::string shown_safely(std::string_view text, LineBreaks line_breaks = LineBreaks::replace);

// A path as the console, the log and the progress file show it.
std::string shown_path(const std::filesystem::path& path);

}  // namespace marquill
