#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marquill {

enum class ChildStream { discard, pipe };

struct ChildOptions {
  ChildStream out = ChildStream::discard;
  ChildStream err = ChildStream::discard;
};

// Receives the bytes read from one of a child's pipes.
using PipeSink = std::function<void(std::span<const std::uint8_t>)>;

struct ChildStart;

// Why ChildProcess::drain_until came back: both pipes ended, its stop condition held, or the
// time limit passed.
enum class DrainEnd { ended, stopped, timed_out };

// A child program started from an argument vector: no shell, no search of PATH, standard input
// empty (FFmpeg would otherwise read commands from the user's keyboard), and on Windows no
// console window. The destructor kills and reaps a child that is still running and closes
// its pipes.
class ChildProcess {
 public:
  // Starts argv[0] with argv as its arguments (UTF-8).
  static ChildStart start(const std::vector<std::string>& argv, ChildOptions options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // Fills the buffer from standard output, returning fewer bytes only at the stream's end.
  std::size_t read_out(std::span<std::uint8_t> buffer);

  // Reads standard output and standard error together until both end, so that a child blocked
  // on one full pipe cannot stall the other. Returns false when the time limit passed first.
  bool drain(const PipeSink& on_out, const PipeSink& on_err,
             std::optional<std::chrono::milliseconds> limit);

  // Like drain, but also comes back as soon as stop() holds after a read, leaving the child
  // running and its pipes open, so that reading can go on from where it stopped.
  DrainEnd drain_until(const PipeSink& on_out, const PipeSink& on_err,
                       std::optional<std::chrono::milliseconds> limit,
                       const std::function<bool()>& stop);

  // Ends the child at once, then reads what its pipes still hold without waiting for more.
  void kill_and_drain(const PipeSink& on_out, const PipeSink& on_err);

  // Waits for the child to end and returns its exit status (128 + signal when killed).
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

// A started child, or the reason it could not be started.
struct ChildStart {
  std::optional<ChildProcess> child;
  std::string error;
};

// How a child run to its end went: not started (with the reason), cut off by its time limit
// (then killed), or ended with an exit status.
struct ChildRun {
  bool started = false;
  std::string error;
  bool timed_out = false;
  int status = -1;
};

// Starts the program, hands everything it writes to the sinks until it ends or the time limit
// passes, and waits for it. A child still running at the limit is killed, and what its pipes
// already hold still reaches the sinks.
ChildRun run_to_end(const std::vector<std::string>& argv, ChildOptions options,
                    const PipeSink& on_out, const PipeSink& on_err,
                    std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace marquill
