#include "run/invocation.h"

#include <charconv>
#include <optional>

namespace marquill {

namespace {

// The value of --jobs or -j at args[i], from the option itself or the argument after it; i is
// moved past what was used. Nothing when the option is not --jobs or -j.
std::optional<std::string> jobs_value(const std::vector<std::string>& args, std::size_t& i,
                                      bool& missing) {
  const std::string& arg = args[i];
  for (const std::string_view option : {"--jobs", "-j"}) {
    if (!arg.starts_with(option)) continue;
    std::string_view rest = std::string_view(arg).substr(option.size());
    if (rest.empty()) {
      missing = i + 1 >= args.size();
      return missing ? std::string() : args[++i];
    }
    if (option == "--jobs" && rest.starts_with('=')) return std::string(rest.substr(1));
    if (option == "-j") return std::string(rest);
  }
  return std::nullopt;
}

// The value of --settle at args[i], as jobs_value reads --jobs.
std::optional<std::string> settle_value(const std::vector<std::string>& args, std::size_t& i,
                                        bool& missing) {
  const std::string& arg = args[i];
  if (arg == "--settle") {
    missing = i + 1 >= args.size();
    return missing ? std::string() : args[++i];
  }
  if (arg.starts_with("--settle=")) return arg.substr(9);
  return std::nullopt;
}

std::optional<double> parse_seconds(const std::string& text) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc() || stop != end || !(seconds >= 0) || seconds > kMostSettleSeconds) {
    return std::nullopt;
  }
  return seconds;
}

Invocation usage_error(std::string problem) {
  return {Action::usage_error, {}, std::move(problem), {}};
}

// What goes together only in some ways.
Invocation checked(Invocation invocation, bool settle_given) {
  if (settle_given && !invocation.watch) return usage_error("--settle goes with --watch");
  if (invocation.watch && invocation.dry_run) {
    return usage_error("--watch and --dry-run do not go together");
  }
  return invocation;
}

}  // namespace

Invocation parse_invocation(const std::vector<std::string>& args,
                            const std::function<bool(std::string_view)>& path_exists) {
  Invocation invocation;
  bool options_ended = false;
  bool settle_given = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || !arg.starts_with('-') || path_exists(arg)) {
      invocation.selections.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg.starts_with("-psn_")) {
      continue;
    } else if (bool missing = false; auto value = jobs_value(args, i, missing)) {
      const std::optional<JobsRequest> jobs = parse_jobs(*value);
      if (missing || !jobs) {
        return {Action::usage_error,
                {},
                "--jobs takes 'auto' or a number from 1 to " + std::to_string(kMostVideosAtOnce),
                {}};
      }
      invocation.jobs = *jobs;
    } else if (bool missing = false; auto value = settle_value(args, i, missing)) {
      const std::optional<double> seconds = missing ? std::nullopt : parse_seconds(*value);
      if (!seconds) return usage_error("--settle takes a number of seconds from 0 to 86400");
      invocation.settle_seconds = *seconds;
      settle_given = true;
    } else if (arg == "--watch") {
      invocation.watch = true;
    } else if (arg == "--dry-run") {
      invocation.dry_run = true;
    } else if (arg == "--help" || arg == "-h") {
      return {Action::help, {}, {}, {}};
    } else if (arg == "--version") {
      return {Action::version, {}, {}, {}};
    } else {
      return {Action::usage_error, {}, "unknown option '" + arg + "'", {}};
    }
  }
  return checked(std::move(invocation), settle_given);
}

}  // namespace marquill
