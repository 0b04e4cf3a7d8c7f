/*
 * Turns the program's arguments into one Invocation, going through them once from left to right.
 * Each argument is tried as a selection first and then against one option after another, and the
 * helper that reads an option's value also moves the loop index past a value given as a separate
 * argument. The first bad argument ends the reading with a usage error. Rules about options that
 * depend on each other wait until the whole line is read, so their order does not matter.
 */
#include "run/invocation.h"

#include <optional>

#include "core/text.h"

namespace marquill {

namespace {

// The value of the option at args[i] (its long form "--name", or its short form "-x" when it has
// one), from the option itself or the argument after it; i is moved past what was used. Nothing
// when args[i] is not that option.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i,
                                        std::string_view long_form, std::string_view short_form,
                                        bool& missing) {
  const std::string& arg = args[i];
  for (const std::string_view option : {long_form, short_form}) {
    // An empty short form must be skipped, since every string starts with the empty string.
    if (option.empty() || !arg.starts_with(option)) continue;
    std::string_view rest = std::string_view(arg).substr(option.size());
    if (rest.empty()) {
      missing = i + 1 >= args.size();
      // The next argument is taken as it stands, even when it begins with "-". With none left, the
      // result is still an engaged optional, so the caller knows the option matched and can read
      // the value before it looks at missing.
      return missing ? std::string() : args[++i];
    }
    // "--jobs=4" gives "4", while "--jobsx" matches neither form and falls through to nothing.
    if (option == long_form && rest.starts_with('=')) return std::string(rest.substr(1));
    if (option == short_form) return std::string(rest);
  }
  return std::nullopt;
}

Invocation only(Action action, std::string problem = {}) {
  Invocation invocation;
  invocation.action = action;
  invocation.problem = std::move(problem);
  return invocation;
}

Invocation usage_error(std::string problem) {
  return only(Action::usage_error, std::move(problem));
}

std::optional<double> parse_seconds(const std::string& text) {
  const std::optional<double> seconds = decimal_number(text);
  // Written as !(x >= 0) so that a NaN, which fails every ordered comparison, is refused too.
  if (!seconds || !(*seconds >= 0) || *seconds > kMostSettleSeconds) return std::nullopt;
  return seconds;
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
      // An option that does not match leaves both i and missing untouched, so the branches below
      // can share this missing and try the same argument again.
      continue;
    } else if (bool missing = false; auto value = option_value(args, i, "--jobs", "-j", missing)) {
      const std::optional<JobsRequest> jobs = parse_jobs(*value);
      if (missing || !jobs) {
        return usage_error("--jobs takes 'auto' or a number from 1 to " +
                           std::to_string(kMostVideosAtOnce));
      }
      invocation.jobs = *jobs;
    } else if (auto folder = option_value(args, i, "--output", "-o", missing)) {
      if (missing || folder->empty()) return usage_error("--output takes a folder");
      invocation.output_folder = *folder;
    } else if (auto size = option_value(args, i, "--size", "", missing)) {
      if (missing || *size != "source") return usage_error("--size takes 'source'");
      invocation.size = CopySize::source;
    } else if (auto encoder = option_value(args, i, "--encoder", "", missing)) {
      if (missing || (*encoder != "auto" && encoder_settings(*encoder) == nullptr)) {
        return usage_error(
            "--encoder takes 'auto', 'libx264', 'h264_nvenc', 'h264_qsv', 'h264_vaapi', "
            "'h264_videotoolbox' or 'h264_amf'");
      }
      invocation.encoder = *encoder;
    } else if (auto value = option_value(args, i, "--settle", "", missing)) {
      const std::optional<double> seconds = missing ? std::nullopt : parse_seconds(*value);
      if (!seconds) return usage_error("--settle takes a number of seconds from 0 to 86400");
      invocation.settle_seconds = *seconds;
      // Kept apart from the value, because "--settle 10" equals the default and could not be told
      // from no --settle at all.
      settle_given = true;
    } else if (arg == "--watch") {
      invocation.watch = true;
    } else if (arg == "--dry-run") {
      invocation.dry_run = true;
    } else if (arg == "--help" || arg == "-h") {
      // Returns at once, so later arguments are not read and the checks on combinations are not
      // made.
      return only(Action::help);
    } else if (arg == "--version") {
      return only(Action::version);
    } else {
      return usage_error("unknown option '" + arg + "'");
    }
  }
  return checked(std::move(invocation), settle_given);
}

}  // namespace marquill
