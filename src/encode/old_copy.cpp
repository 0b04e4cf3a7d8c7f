/*
 * Settles what happens to an existing copy when its source has changed. One function judges by
 * decode errors and length whether the new copy may replace it; another moves it aside under a
 * name that carries the time it was made. A false result from either means the old copy stays
 * where it is, and the reason is logged.
 */
#include "encode/old_copy.h"

#include "core/iso8601.h"
#include "core/output_naming.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "platform/paths.h"

namespace marquill {

namespace {

// A copy that lost a second or more lost pictures a user may want, not only a trailing frame.
constexpr double kShorterAllowed = 1.0;

}  // namespace

// The time is appended as text, so dots in the stem survive: "a.b" made at 0 starts
// "a.b.19700101T000000Z".
std::filesystem::path kept_copy_name(const std::filesystem::path& stem, std::int64_t made) {
  return path_from_utf8(path_to_utf8(stem) + "." + iso8601_basic_utc(made) +
                        std::string(kOutputSuffix));
}

bool replaces_old_copy(const LogTarget& log, const std::string& source_name, const OldCopy& old,
                       std::size_t decode_errors, std::optional<double> new_seconds) {
  std::string now;
  // An unknown old length skips the length test, while an unknown new one counts as 0. Against an
  // old copy of 60 s, 59 s passes and 58.9 s does not.
  if (decode_errors > 0) {
    now = "decodes with " + std::to_string(decode_errors) + " errors";
  } else if (old.seconds && new_seconds.value_or(0) < *old.seconds - kShorterAllowed) {
    now = "is shorter";
  } else {
    return true;
  }
  // Qualified because the parameter log hides the function of that name.
  marquill::log(log, "ERROR: " + source_name + " changed since its copy was made, and now " + now +
                         "; the copy made from its earlier state is kept");
  return false;
}

bool keep_old_copy(const LogTarget& log, const OutputFolder& folder,
                   const std::filesystem::path& copy_name, const std::filesystem::path& kept_as) {
  const Error error = folder.keep_aside(copy_name, kept_as);
  if (!error) {
    marquill::log(log, "  " + shown_path(copy_name) +
                           " was made from another recording of the same name; it is kept as " +
                           shown_path(kept_as));
    return true;
  }
  marquill::log(log, "ERROR: " + shown_path(copy_name) +
                         " was made from another recording of the same name and cannot be kept "
                         "as " +
                         shown_path(kept_as) + ": " + error.message() +
                         "; the new copy is not put in its place");
  return false;
}

}  // namespace marquill
