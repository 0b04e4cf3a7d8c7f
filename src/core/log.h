#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"

namespace marquill {

inline constexpr std::string_view kFallbackLogPath = "/tmp/overlay_debug.txt";

// Where log entries go. Tests replace the console and the clock.
struct LogTarget {
  std::filesystem::path log_file;
  std::filesystem::path fallback_file{std::string(kFallbackLogPath)};
  std::function<void(std::string_view)> write_console = console_write;
  std::function<bool(std::string_view)> console_can_represent = marquill::console_can_represent;
  std::function<bool()> input_is_terminal = console_input_is_terminal;
  std::function<std::optional<std::string>()> read_console_line = console_read_line;
  std::function<std::string()> timestamp = local_timestamp;
  // When set, each entry, stamped and ready, goes here instead of to the console and the files:
  // a video worked on beside others keeps its entries for one block, written by write_entries.
  std::function<void(std::string entry)> divert{};
};

// Writes one timestamped entry to the console and appends it to the log file (or, failing
// that, to the fallback file). Never fails towards its caller.
void log(const LogTarget& target, std::string_view msg);

// Writes entries that log stamped and diverted, in order: each to the console, and all of them to
// the log file in one append, so that no other entry can come between them there.
void write_entries(const LogTarget& target, const std::vector<std::string>& entries);

// Logs "{title}: {msg}" and, when standard input is a terminal, waits for the user to press
// Enter; returns at once when standard input is closed or a stop is asked for. Input from a pipe
// or a file is left unread for whatever comes next.
void user_pause(const LogTarget& target, std::string_view title, std::string_view msg);

}  // namespace marquill
