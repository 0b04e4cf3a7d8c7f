#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace marquill {

// A new recording has not stood still this many settle times over, not whole, and is taken for
// one its writer gave up on (five minutes at the default settle time).
inline constexpr double kAbandonedSettleTimes = 30;
// Never sooner than this, so that a short settle time does not name every pause of an upload.
inline constexpr double kLeastAbandonedSeconds = 10;

// How long a recording stands still, not whole, before it looks abandoned.
inline double abandoned_after(double settle_seconds) {
  return settle_seconds * kAbandonedSettleTimes > kLeastAbandonedSeconds
             ? settle_seconds * kAbandonedSettleTimes
             : kLeastAbandonedSeconds;
}

// How a source looks from outside: its length and when it was last written.
struct FileLook {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970
  bool operator==(const FileLook&) const = default;
};

// What a watch knows of one source. A source is taken once it has looked the same for the settle
// time and is whole; it is looked at again only when it changes.
enum class Standing {
  settling,           // changed lately: looked at again once the settle time has passed
  not_whole,          // still, but its boxes say more of it is to come
  taken,              // handed to a job, which has not ended yet
  done,               // captioned, or found done: nothing more until it changes
  failed,             // its job failed: tried again only when it changes
  waiting_for_space,  // its copy did not fit: tried again when the space is looked at again
};

struct Tracked {
  bool looked_at = false;  // once, so that look and still_since hold
  FileLook look;
  double still_since = 0;  // steady seconds since which it has looked as it does
  Standing standing = Standing::settling;
  double next_look = std::numeric_limits<double>::infinity();
  double retry_at = 0;  // for waiting_for_space
  bool named_abandoned = false;
};

// What the tracker asks of the world, so that tests can stand in for it.
struct TrackerSenses {
  // How the file looks, when it is a regular file.
  std::function<std::optional<FileLook>(const std::filesystem::path&)> look;
  // Whether the recording is whole by its own boxes.
  std::function<bool(const std::filesystem::path&)> whole;
  // The wall clock, in nanoseconds since 1970, for files that were still before they were seen.
  std::function<std::int64_t()> wall_ns;
};

// What one round of looking found: the sources to caption now, and those that look abandoned
// (each named once).
struct TrackerRound {
  std::vector<std::filesystem::path> ready;
  std::vector<std::filesystem::path> abandoned;
};

// Follows every source of a watch from the first look to its caption. Times are steady seconds.
class WatchTracker {
 public:
  WatchTracker(TrackerSenses senses, double settle_seconds);

  // Something may have changed at the path: it is looked at in the next round. A source seen for
  // the first time has stood still since it was last written, as far as anyone can tell.
  void noticed(const std::filesystem::path& path, double now);

  // Looks at every source that is due: returns those to caption, which are then taken.
  TrackerRound look_round(double now);

  // A taken source's job ended: done, failed, or short of space (tried again after retry_after
  // seconds). One that changed meanwhile settles again.
  void job_ended(const std::filesystem::path& path, Standing standing, double now,
                 double retry_after = 0);

  // The soonest time a source is due to be looked at; infinity when none is.
  double next_due() const;

  // The sources that are settling or not yet whole, by name, for the displays.
  std::vector<std::string> waiting() const;

  const std::map<std::filesystem::path, Tracked>& sources() const { return sources_; }

 private:
  void look_at(const std::filesystem::path& path, Tracked& source, double now, TrackerRound& round);
  void look_when_still(const std::filesystem::path& path, Tracked& source, double now,
                       TrackerRound& round);

  TrackerSenses senses_;
  double settle_;
  std::map<std::filesystem::path, Tracked> sources_;
};

}  // namespace marquill
