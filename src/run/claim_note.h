#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marquill {

// Who holds a video's claim: written into the lock file by the run that takes it, so that runs
// passing over the video, and whoever looks into the folder, can tell which machine and process
// is at work on it and since when.
struct ClaimHolder {
  std::string host;
  std::uint64_t pid = 0;
  std::string since;  // as utc_timestamp writes it

  bool operator==(const ClaimHolder&) const = default;
};

// The lock file's content: "host=", "pid=" and "since=" lines, readable with cat.
std::string claim_note(const ClaimHolder& holder);

// The holder a lock file names; nothing when a line is missing or the pid is no number, as in a
// note still being written or one from a run that wrote none.
std::optional<ClaimHolder> read_claim_note(std::string_view note);

// "Claimed by {host} (pid {pid}) since {time}: passed over", the host and time made safe to show.
std::string passed_over_line(const ClaimHolder& holder);

}  // namespace marquill
