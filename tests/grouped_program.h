#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marquill::testing {

// A program run in a process group of its own, in the folder, with exactly the environment
// given, standard input empty and both outputs into the console file, as a terminal or a service
// manager starts it. Killed with everything it started if it still runs at the end.
class GroupedProgram {
 public:
  GroupedProgram(std::vector<std::string> argv, std::vector<std::string> environment,
                 const std::filesystem::path& folder, const std::filesystem::path& console);
  ~GroupedProgram();
  GroupedProgram(const GroupedProgram&) = delete;
  GroupedProgram& operator=(const GroupedProgram&) = delete;

  // Sends the signal to the program, or to its whole group as a terminal's Ctrl-C does.
  void signal(int signal_number, bool to_group) const;

  // The exit status (128 + the signal when one ended it), when the program ended within the
  // time.
  std::optional<int> wait_for_end(std::chrono::milliseconds limit);

  // Whether anything the program started (FFmpeg, or a process of its own) still lives, looked
  // at for up to two seconds.
  bool group_left() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace marquill::testing
