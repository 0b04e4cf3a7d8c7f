#include "run/invocation.h"

namespace marquill {

Invocation parse_invocation(const std::vector<std::string>& args,
                            const std::function<bool(std::string_view)>& path_exists) {
  Invocation invocation;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || !arg.starts_with('-') || path_exists(arg)) {
      invocation.selections.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg.starts_with("-psn_")) {
      continue;
    } else if (arg == "--help" || arg == "-h") {
      return {Action::help, {}, {}};
    } else if (arg == "--version") {
      return {Action::version, {}, {}};
    } else {
      return {Action::usage_error, {}, "unknown option '" + arg + "'"};
    }
  }
  return invocation;
}

}  // namespace marquill
