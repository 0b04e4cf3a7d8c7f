#include "platform/process.h"

namespace marquill {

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
  const ChildProcess::DrainEnd end = child.drain(on_out, on_err, limit);
  if (end != ChildProcess::DrainEnd::ended) {
    child.kill_and_drain(on_out, on_err);
    run.timed_out = end == ChildProcess::DrainEnd::timed_out;
    run.interrupted = end == ChildProcess::DrainEnd::interrupted;
  }
  run.status = child.wait();
  return run;
}

}  // namespace marquill
