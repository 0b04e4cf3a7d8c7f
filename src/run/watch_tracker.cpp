/*
 * Decides when each source of a watch is ready for a job, by giving every source a time for its
 * next look. Notices bring that time forward, a round looks at the sources that are due, and the
 * end of a job makes its source due again. Infinity parks a source until a notice or the end of
 * its job. Nothing here locks, so calls must not overlap.
 */
#include "run/watch_tracker.h"

#include <algorithm>

#include "core/utf8_text.h"

namespace marquill {

namespace fs = std::filesystem;

WatchTracker::WatchTracker(TrackerSenses senses, double settle_seconds)
    : senses_(std::move(senses)), settle_(settle_seconds) {}

void WatchTracker::noticed(const fs::path& path, double now) {
  const auto [entry, added] = sources_.try_emplace(path);
  Tracked& source = entry->second;
  // The minimum only brings a look forward; a repeated notice never puts off one already due.
  source.next_look = added ? now : std::min(source.next_look, now);
}

TrackerRound WatchTracker::look_round(double now) {
  TrackerRound round;
  for (auto it = sources_.begin(); it != sources_.end();) {
    Tracked& source = it->second;
    if (source.next_look > now) {
      ++it;
      continue;
    }
    const std::optional<FileLook> look = senses_.look(it->first);
    // Gone, or no longer a file: forgotten, unless a job still works on it.
    if (!look && source.standing != Standing::taken) {
      it = sources_.erase(it);
      continue;
    }
    // The stored look stays as it was before the job, so a change made meanwhile shows up as a
    // difference in the first look after the job ends.
    if (source.standing == Standing::taken) {
      source.next_look = std::numeric_limits<double>::infinity();
    } else if (!source.looked_at) {
      // A file that has not been written to for the settle time has stood still that long.
      const double age = static_cast<double>(senses_.wall_ns() - look->modified_ns) / 1e9;
      source.looked_at = true;
      source.look = *look;
      // With a settle time of 10 s, a file written 4 s ago is due in 6 s. A write time in the
      // future counts as age 0, and an older file as just settled.
      source.still_since = now - std::clamp(age, 0.0, settle_);
      look_when_still(it->first, source, now, round);
    } else if (*look != source.look) {
      source.look = *look;
      source.still_since = now;
      source.standing = Standing::settling;
      source.named_abandoned = false;
      look_when_still(it->first, source, now, round);
    } else if (source.standing == Standing::done || source.standing == Standing::failed) {
      source.next_look = std::numeric_limits<double>::infinity();
    } else {
      look_when_still(it->first, source, now, round);
    }
    ++it;
  }
  return round;
}

void WatchTracker::look_when_still(const fs::path& path, Tracked& source, double now,
                                   TrackerRound& round) {
  const double settled_at = source.still_since + settle_;
  if (now < settled_at) {
    source.next_look = settled_at;
    return;
  }
  // A notice can bring the look forward without any change to the file; the separate retry time
  // still holds the source back.
  if (source.standing == Standing::waiting_for_space && now < source.retry_at) {
    source.next_look = source.retry_at;
    return;
  }
  if (senses_.whole(path)) {
    source.standing = Standing::taken;
    source.next_look = std::numeric_limits<double>::infinity();
    round.ready.push_back(path);
    return;
  }
  source.standing = Standing::not_whole;
  // At a settle time of 10 s this is 300 s after the last change. The source is tested once more
  // then, before it is named.
  const double abandoned_at = source.still_since + abandoned_after(settle_);
  if (!source.named_abandoned && now >= abandoned_at) {
    source.named_abandoned = true;
    round.abandoned.push_back(path);
  }
  source.next_look =
      source.named_abandoned ? std::numeric_limits<double>::infinity() : abandoned_at;
}

// Looked at once more at once: a source that changed while its job ran settles again, and its
// copy, made of the older state, is made again under the outdated-copy rule.
void WatchTracker::job_ended(const fs::path& path, Standing standing, double now,
                             double retry_after) {
  const auto it = sources_.find(path);
  if (it == sources_.end()) return;
  Tracked& source = it->second;
  source.standing = standing;
  source.retry_at = now + retry_after;
  // Without this the source would stay parked at infinity, where the round that took it left it.
  source.next_look = standing == Standing::waiting_for_space ? source.retry_at : now;
}

double WatchTracker::next_due() const {
  double due = std::numeric_limits<double>::infinity();
  for (const auto& [path, source] : sources_) due = std::min(due, source.next_look);
  return due;
}

std::vector<std::string> WatchTracker::waiting() const {
  std::vector<std::string> names;
  for (const auto& [path, source] : sources_) {
    if (source.standing == Standing::settling ||
        (source.standing == Standing::not_whole && !source.named_abandoned)) {
      names.push_back(shown_path(path.filename()));
    }
  }
  return names;
}

}  // namespace marquill
