/*
 * Starts a program by fork and execve as leader of its own process group, so that a signal to
 * -pid_ reaches everything still in that group. wait_for_end polls for the exit and records it in
 * status_; the destructor kills and reaps only while status_ is empty. Call group_left after
 * wait_for_end has returned a status, since an unreaped program still counts as a member.
 */
#include "grouped_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace marquill::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers hold only while texts is alive and unchanged; execve needs the closing null.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

GroupedProgram::GroupedProgram(std::vector<std::string> argv, std::vector<std::string> environment,
                               const std::filesystem::path& folder,
                               const std::filesystem::path& console) {
  // Built before the fork, because the child of a threaded process should not allocate before
  // execve.
  const std::vector<char*> args = pointers_to(argv);
  const std::vector<char*> envp = pointers_to(environment);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // Both are opened before chdir, so a relative console path is taken from the caller's folder.
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::chdir(folder.c_str()) != 0 || null < 0 || out < 0) ::_exit(126);
    ::dup2(null, 0), ::dup2(out, 1), ::dup2(out, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
}

GroupedProgram::~GroupedProgram() {
  if (status_) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void GroupedProgram::signal(int signal_number, bool to_group) const {
  ::kill(to_group ? -pid_ : pid_, signal_number);
}

std::optional<int> GroupedProgram::wait_for_end(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // An end by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

bool GroupedProgram::group_left() const {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    // Signal 0 only tests for existence, and ESRCH means the group is empty.
    if (::kill(-pid_, 0) != 0 && errno == ESRCH) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace marquill::testing
