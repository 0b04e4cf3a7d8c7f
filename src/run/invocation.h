#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encode/encode.h"
#include "run/jobs.h"

namespace marquill {

// How long a recording's size and time must stand still before a watch takes it, by default.
inline constexpr double kDefaultSettleSeconds = 10;
// The longest settle time that --settle takes: a day.
inline constexpr double kMostSettleSeconds = 86400;

// What the command line asks for.
enum class Action { run, help, version, usage_error };

struct Invocation {
  Action action = Action::run;
  std::vector<std::string> selections;       // the arguments that select videos, in order
  std::string problem;                       // what was wrong, for a usage error
  JobsRequest jobs;                          // --jobs (-j): "auto" unless a number is given
  bool dry_run = false;                      // --dry-run: list what a run would do, and do nothing
  std::optional<std::string> output_folder;  // --output (-o): where the copies go, mirrored
  CopySize size = CopySize::quality;         // --size source: no copy bigger than its source
  bool watch = false;                        // --watch: keep captioning what arrives until stopped
  double settle_seconds = kDefaultSettleSeconds;  // --settle: how long a new file must stand still
  std::string encoder{kSoftwareEncoder};          // --encoder: "auto" or an encoder's name
};

// Reads the arguments after the program's own path (args[0]). An argument that begins with "-"
// is an option unless it names an existing path (a folder may well be called "-clips") or comes
// after "--". Finder's "-psn_" arguments are dropped. "--jobs N", "--jobs=N", "-j N" and "-jN"
// take a number of videos at once or "auto"; "--output" and "-o" take a folder in the same
// forms, "--size" its one value, "source", "--encoder" "auto" or an encoder encoder_settings
// knows, and "--settle S" a number of seconds, fractions
// allowed, only beside --watch.
Invocation parse_invocation(const std::vector<std::string>& args,
                            const std::function<bool(std::string_view)>& path_exists);

}  // namespace marquill
