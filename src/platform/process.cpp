/*
 * Runs a child program from start to exit status on top of the ChildProcess calls each platform
 * implements, and words the ChildError codes. The order is fixed: start, drain, kill what was cut
 * off, then wait.
 */
#include "platform/process.h"

namespace marquill {

namespace {

class ChildErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "marquill child"; }
  std::string message(int code) const override {
    switch (static_cast<ChildError>(code)) {
      case ChildError::no_program:
        return "no program given";
      case ChildError::stopping:
        return "the run is stopping";
      case ChildError::failed:
        return "it exited with a failure status";
      // Shares the closing text with any value outside the enum.
      case ChildError::output_lost:
        break;
    }
    return "waiting for its output failed";
  }
};

}  // namespace

std::error_code make_error_code(ChildError error) {
  // Error codes compare categories by address, so there must be one instance.
  static const ChildErrorCategory category;
  return {static_cast<int>(error), category};
}

ChildProcess::ChildProcess(Handles* handles) : handles_(handles) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
// Assigning over a child still held and not reaped kills and reaps it first, through
// ReleaseHandles.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

ChildRun run_to_end(const std::vector<std::string>& argv, ChildOptions options,
                    const PipeSink& on_out, const PipeSink& on_err,
                    std::optional<std::chrono::milliseconds> limit) {
  ChildRun run;
  Expected<ChildProcess> started = ChildProcess::start(argv, options);
  if (!started) {
    run.start_error = started.error();
    return run;
  }
  ChildProcess& child = *started;
  const DrainEnd end = child.drain(on_out, on_err, limit);
  if (end != DrainEnd::ended) {
    // After a timeout the child still runs; after the other two it is already reaped, so this only
    // collects leftover output.
    child.kill_and_drain(on_out, on_err);
    run.timed_out = end == DrainEnd::timed_out;
    run.interrupted = end == DrainEnd::interrupted;
    if (end == DrainEnd::failed) run.read_error = ChildError::output_lost;
  }
  // Already reaped on the cut-off path, where a SIGKILL gives 128 + 9 = 137.
  run.status = child.wait();
  return run;
}

DrainEnd ChildProcess::drain(const PipeSink& on_out, const PipeSink& on_err,
                             std::optional<std::chrono::milliseconds> limit) {
  return drain_until(on_out, on_err, limit, [] { return false; });
}

}  // namespace marquill
