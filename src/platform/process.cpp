#include "platform/process.h"

namespace marquill {

ChildProcess::ChildProcess(Handles* handles) : handles_(handles) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

ChildRun run_to_end(const std::vector<std::string>& argv, ChildOptions options,
                    const PipeSink& on_out, const PipeSink& on_err,
                    std::optional<std::chrono::milliseconds> limit) {
  ChildRun run;
  ChildStart started = ChildProcess::start(argv, options);
  if (!started.child) {
    run.error = started.error;
    return run;
  }
  run.started = true;
  ChildProcess& child = *started.child;
  const DrainEnd end = child.drain(on_out, on_err, limit);
  if (end != DrainEnd::ended) {
    child.kill_and_drain(on_out, on_err);
    run.timed_out = end == DrainEnd::timed_out;
    run.interrupted = end == DrainEnd::interrupted;
    if (end == DrainEnd::failed) run.read_error = "waiting for its output failed";
  }
  run.status = child.wait();
  return run;
}

DrainEnd ChildProcess::drain(const PipeSink& on_out, const PipeSink& on_err,
                             std::optional<std::chrono::milliseconds> limit) {
  return drain_until(on_out, on_err, limit, [] { return false; });
}

}  // namespace marquill
