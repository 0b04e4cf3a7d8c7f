/*
 * Writes a claim as three key=value lines and reads it back. Reading looks up each key on its own,
 * so the lines may stand in another order and unknown ones are ignored; the first line with a key
 * wins. A missing key or an unusable pid yields no holder.
 */
#include "run/claim_note.h"

#include "core/text.h"
#include "core/utf8_text.h"

namespace marquill {

namespace {

// The value after "key=" on the note's line that starts with it.
std::optional<std::string_view> field(std::string_view note, std::string_view key) {
  while (!note.empty()) {
    const std::size_t end = note.find('\n');
    const std::string_view line = note.substr(0, end);
    // The size test keeps the index inside the line, and the equals sign must follow the key at
    // once: "hostname=x" is no match for "host". A bare "host=" does match, with an empty value.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
    if (end == std::string_view::npos) break;
    note.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string claim_note(const ClaimHolder& holder) {
  return "host=" + holder.host + "\npid=" + std::to_string(holder.pid) + "\nsince=" + holder.since +
         "\n";
}

std::optional<ClaimHolder> read_claim_note(std::string_view note) {
  const std::optional<std::string_view> host = field(note, "host");
  const std::optional<std::string_view> pid = field(note, "pid");
  const std::optional<std::string_view> since = field(note, "since");
  if (!host || !pid || !since) return std::nullopt;
  const std::optional<std::uint64_t> pid_number = whole_number<std::uint64_t>(*pid);
  if (!pid_number) return std::nullopt;
  return ClaimHolder{std::string(*host), *pid_number, std::string(*since)};
}

std::string passed_over_line(const ClaimHolder& holder) {
  return "Claimed by " + shown_safely(holder.host) + " (pid " + std::to_string(holder.pid) +
         ") since " + shown_safely(holder.since) + ": passed over";
}

}  // namespace marquill
