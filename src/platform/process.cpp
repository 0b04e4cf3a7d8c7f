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
  if (!child.drain(on_out, on_err, limit)) {
    child.kill_and_drain(on_out, on_err);
    run.timed_out = true;
  }
  run.status = child.wait();
  return run;
}

}  // namespace marquill
