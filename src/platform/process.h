#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.h"

namespace marquill {

// The program's own reasons a child is not started, not followed to its end, or said to have
// failed, beside the system's.
enum class ChildError { no_program = 1, stopping = 2, output_lost = 3, failed = 4 };
std::error_code make_error_code(ChildError error);

}  // namespace marquill

template <>
struct std::is_error_code_enum<marquill::ChildError> : std::true_type {};

namespace marquill {

enum class ChildStream { discard, pipe };

struct ChildOptions {
  ChildStream out = ChildStream::discard;
  ChildStream err = ChildStream::discard;
  // A child that does the run's work ends with it: once a stop is asked for, it is not started,
  // and every wait on it kills and reaps it instead. One that tidies up after a stop (closing
  // the progress terminal) is let finish.
  bool ends_on_stop = true;
  // Files held open that the child is to read or write, in this order. On POSIX systems they are
  // the only files of the program's the child holds besides its standard streams, placed at
  // descriptors 3, 4, … (the names OpenFile::name_for_child gives); a Windows child opens each by
  // its path, which the program's open handle guards, so none is handed on there.
  std::vector<std::intptr_t> handed{};
};

// The descriptor at which a POSIX child finds the first file handed to it.
inline constexpr int kFirstHandedDescriptor = 3;

// Receives the bytes read from one of a child's pipes.
using PipeSink = std::function<void(std::span<const std::uint8_t>)>;

// Why a drain came back: both pipes ended, its stop condition held, the time limit passed, the
// user asked the program to end, or the wait for the pipes failed (in the last two the child has
// been killed and reaped).
enum class DrainEnd { ended, stopped, timed_out, interrupted, failed };

// A child program started from an argument vector: no shell, no search of PATH, standard input
// empty (FFmpeg would otherwise read commands from the user's keyboard), and on Windows no
// console window. The destructor kills and reaps a child that is still running and closes
// its pipes.
class ChildProcess {
 public:
  // Starts argv[0] with argv as its arguments (UTF-8). Once a stop has been asked for, a child
  // that would end on it is not started: ChildError::stopping.
  static Expected<ChildProcess> start(const std::vector<std::string>& argv, ChildOptions options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // Reads standard output and standard error together until both end, so that a child blocked
  // on one full pipe cannot stall the other, unless the time limit passes or the user asks the
  // program to end first. A child that would end on a stop is killed and reaped before the
  // drain returns "interrupted": nothing reads its pipes any more, so it could block on them
  // for ever.
  DrainEnd drain(const PipeSink& on_out, const PipeSink& on_err,
                 std::optional<std::chrono::milliseconds> limit);

  // Like drain, but also comes back as soon as stop() holds after a read, leaving the child
  // running and its pipes open, so that reading can go on from where it stopped.
  DrainEnd drain_until(const PipeSink& on_out, const PipeSink& on_err,
                       std::optional<std::chrono::milliseconds> limit,
                       const std::function<bool()>& stop);

  // Ends the child at once, then reads what its pipes still hold without waiting for more.
  void kill_and_drain(const PipeSink& on_out, const PipeSink& on_err);

  // Waits for the child to end and returns its exit status (128 + signal when killed), or -1
  // when the status could not be had: never 0 unless the child said so. A child that would end
  // on a stop is killed when one is asked for during the wait.
  int wait();

  // Lets the child run on after this object is gone, neither killed nor waited for.
  void detach();

 private:
  struct Handles;
  struct ReleaseHandles {
    void operator()(Handles* handles) const;
  };
  explicit ChildProcess(Handles* handles);

  std::unique_ptr<Handles, ReleaseHandles> handles_;
};

// How a child run to its end went: not started (with the reason), cut off by its time limit or
// by the user's request to end (then killed), its output lost (with the reason; then killed), or
// ended with an exit status.
struct ChildRun {
  Error start_error;
  bool timed_out = false;
  bool interrupted = false;
  Error read_error;
  int status = -1;
};

// Starts the program, hands everything it writes to the sinks until it ends, the time limit
// passes or the user asks the program to end, and waits for it. A child cut off is killed, and
// what its pipes already hold still reaches the sinks.
ChildRun run_to_end(const std::vector<std::string>& argv, ChildOptions options,
                    const PipeSink& on_out, const PipeSink& on_err,
                    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Why the program file could not be started, in the words a start would use, found without
// starting it; nothing when nothing plainly stands in the way. A file that passes can still fail
// once it runs.
Error program_start_problem(const std::filesystem::path& program);

}  // namespace marquill
