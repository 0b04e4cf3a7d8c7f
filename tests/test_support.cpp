/*
 * Gives tests a log they can read back, whole-file reading and writing, temporary environment
 * settings and ways to run a program. A CapturedLog fills its target with callbacks, so text
 * written to the console gathers in the object itself, where has and index_of search the separate
 * entries. The program helpers both go through run_to_end and differ in whether they return the
 * status or the output.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "platform/process.h"

namespace marquill::testing {

namespace fs = std::filesystem;

CapturedLog::CapturedLog(fs::path log_file) {
  target.log_file = log_file.empty() ? fs::path("/nonexistent-marquill-dir/log.txt") : log_file;
  target.fallback_file = "/nonexistent-marquill-dir/fallback.txt";
  // A fixed stamp keeps entries predictable; it has to agree with the prefix stripped in
  // write_console below.
  target.timestamp = [] { return std::string("T"); };
  target.console_can_represent = [](std::string_view) { return true; };
  target.input_is_terminal = [] { return true; };
  target.read_console_line = [] { return std::optional<std::string>(); };
  // The callback holds this object's address, so the object must outlive every use of target and
  // not be relocated.
  target.write_console = [this](std::string_view text) {
    console += text;
    constexpr std::string_view prefix = "[T] ";
    // Only a whole stamped line becomes an entry: "[T] abc" plus newline is 8 characters, and
    // substr(4, 3) keeps "abc". Other text reaches console alone.
    if (text.starts_with(prefix) && text.ends_with('\n')) {
      entries.emplace_back(text.substr(prefix.size(), text.size() - prefix.size() - 1));
    }
  };
}

bool CapturedLog::has(std::string_view entry) const {
  return index_of(entry) >= 0;
}

long CapturedLog::index_of(std::string_view entry) const {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == entry) return static_cast<long>(i);
  }
  return -1;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> nul_terminated_strings(const fs::path& file) {
  const std::string bytes = read_file(file);
  std::vector<std::string> strings;
  for (std::size_t start = 0; start < bytes.size();) {
    // Without a further NUL, find gives npos and min cuts it to the size, so an unterminated tail
    // is still kept. A final NUL adds no empty string, but two in a row do.
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    strings.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

ScopedEnvironment::ScopedEnvironment(
    std::initializer_list<std::pair<std::string, std::string>> settings) {
  for (const auto& [name, value] : settings) {
    // The old value must be read before the new one replaces it, as the destructor restores from
    // saved_.
    saved_.emplace_back(name, environment_variable(name.c_str()));
    set_environment_variable(name, value);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) set_environment_variable(name, value);
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

OutputFolder open_output_folder(const fs::path& path) {
  Expected<OutputFolder> folder = OutputFolder::open(path);
  EXPECT_TRUE(folder) << folder.error().message();
  return std::move(*folder);
}

int run_program(const std::vector<std::string>& argv, std::vector<std::intptr_t> handed) {
  const ChildRun run = run_to_end(argv, {.handed = std::move(handed)}, {}, {});
  // A program that could not be started gives -1 in place of a status.
  return run.start_error ? -1 : run.status;
}

std::vector<unsigned char> program_output(const std::vector<std::string>& argv) {
  std::vector<unsigned char> output;
  const ChildRun run = run_to_end(argv, {ChildStream::pipe, ChildStream::discard},
                                  [&](std::span<const std::uint8_t> bytes) {
                                    output.insert(output.end(), bytes.begin(), bytes.end());
                                  },
                                  {});
  EXPECT_FALSE(run.start_error) << run.start_error.message();
  return output;
}

}  // namespace marquill::testing
