#include "run/batch.h"

#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "core/output_naming.h"
#include "core/text.h"
#include "core/utf8_text.h"
#include "encode/encoders.h"
#include "platform/file_identity.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "run/batch_run.h"
#include "run/dry_run.h"
#include "run/exit_status.h"
#include "run/ffmpeg_check.h"
#include "run/watch.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

bool is_white_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// Without regard to case on every system: many cameras write CLIP0001.MP4.
bool matches_mp4(const std::string& name) {
  return ascii_lower(name).ends_with(".mp4");
}

// What carries a video's name without being one: the resource companions that macOS writes
// beside each file on a foreign disk ("._CLIP0001.MP4"), and folders.
bool passed_over(const std::string& name, bool is_folder) {
  return is_folder || name.starts_with("._");
}

std::string quoted_list(const std::vector<std::string>& args) {
  std::string list = "[";
  for (const std::string& arg : args) {
    if (list.size() > 1) list += ", ";
    list += '\'';
    list += shown_safely(arg);
    list += '\'';
  }
  return list + "]";
}

void log_start(const BatchSetup& setup, const std::vector<std::string>& args) {
  log(setup.log, "=== Marquill Started ===");
  log(setup.log, "Arguments received: " + quoted_list(args));
  log(setup.log, "Number of arguments: " + std::to_string(args.size()));
  log(setup.log, "Folder: " + shown_path(setup.default_folder));
}

void warn_walk(const LogTarget& log_target, const fs::path& folder, const std::error_code& error) {
  log(log_target, "WARNING: Cannot read folder " + shown_path(folder) + ": " + error.message());
}

// What a walk passed over: names ending in .mp4 that are not videos, and links.
struct PassedOver {
  std::size_t not_videos = 0;
  std::size_t links = 0;
};

// A link found in a folder may have been planted there by whoever else can write into it, to
// have the program publish what it points to; and one to a folder could lead the walk in
// circles. Only links to videos and to folders are counted: those are the ones passed over.
bool counts_as_link(const fs::directory_entry& entry, const std::string& name) {
  std::error_code ignored;
  return (matches_mp4(name) && !is_output_name(name)) || entry.is_directory(ignored);
}

// Depth first, each entry before what lies below it; links are neither listed nor entered, nor is
// the folder of the copies, left_out, whose videos are this program's own.
void walk(const LogTarget& log_target, const fs::path& folder,
          const std::optional<FileIdentity>& left_out, std::vector<fs::path>& videos,
          PassedOver& passed) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    const std::string name = path_to_utf8(entry.path().filename());
    std::error_code ignored;
    if (entry.is_symlink(ignored)) {
      if (counts_as_link(entry, name)) ++passed.links;
      continue;
    }
    const bool folder_below = entry.is_directory(ignored);
    if (matches_mp4(name) && !is_output_name(name)) {
      if (passed_over(name, folder_below)) {
        ++passed.not_videos;
      } else if (entry.is_regular_file(ignored)) {
        videos.push_back(entry.path());
      }
    }
    if (folder_below && (!left_out || file_identity(entry.path()) != left_out)) {
      walk(log_target, entry.path(), left_out, videos, passed);
    }
  }
  if (error) warn_walk(log_target, folder, error);
}

std::vector<FoundVideo> found_in_folder(const BatchSetup& setup, const fs::path& folder) {
  std::vector<FoundVideo> found;
  for (fs::path& video : videos_in_folder(setup.log, folder, setup.output_folder)) {
    found.push_back({std::move(video), folder});
  }
  return found;
}

void add_folder(const BatchSetup& setup, const fs::path& folder, std::vector<FoundVideo>& videos) {
  std::vector<FoundVideo> found = found_in_folder(setup, folder);
  log(setup.log,
      "Found " + std::to_string(found.size()) + " video(s) in folder: " + shown_path(folder));
  for (std::size_t i = 0; i < found.size() && i < 2; ++i) {
    log(setup.log, "  Video path: " + shown_path(found[i].path) +
                       " (parent: " + shown_path(found[i].path.parent_path()) + ")");
  }
  videos.insert(videos.end(), found.begin(), found.end());
}

// Why a piece of the selection names no video; nothing when it names one.
std::optional<std::string> unusable_reason(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return "no such file or folder";
  if (!fs::is_regular_file(status)) return "not a regular file";
  const std::string name = path_to_utf8(path.filename());
  if (ascii_lower(path_to_utf8(path.extension())) != ".mp4") return "not an MP4 file";
  if (passed_over(name, false)) return "a macOS resource companion, not a video";
  if (is_output_name(name)) return "a captioned copy, never taken as a source";
  if (!std::ifstream(path, std::ios::binary)) return "it cannot be read";
  return std::nullopt;
}

void add_piece(const BatchSetup& setup, const std::string& piece, std::vector<FoundVideo>& videos) {
  const fs::path path = path_from_utf8(piece);
  std::error_code error;
  if (fs::is_directory(path, error)) return add_folder(setup, path, videos);
  if (const std::optional<std::string> reason = unusable_reason(path)) {
    log(setup.log, "WARNING: Skipping " + shown_safely(piece) + ": " + *reason);
    return;
  }
  // A link named by the user is followed, but its copy goes beside the link, where the user
  // looks for it.
  const fs::path folder = fs::absolute(path, error).parent_path();
  const fs::path real_folder = fs::canonical(folder, error);
  videos.push_back({(error ? folder : real_folder) / path.filename(), std::nullopt});
  log(setup.log, "Added file: " + shown_safely(piece));
}

// The same file named twice, by any spelling, is captioned once, where it was first named.
std::vector<FoundVideo> without_repeats(const LogTarget& log_target,
                                        const std::vector<FoundVideo>& videos) {
  std::set<FileIdentity> seen;
  std::vector<FoundVideo> kept;
  for (const FoundVideo& video : videos) {
    const std::optional<FileIdentity> identity = file_identity(video.path);
    if (identity && !seen.insert(*identity).second) {
      log(log_target, "  Selected again, processed once: " + shown_path(video.path));
      continue;
    }
    kept.push_back(video);
  }
  return kept;
}

bool names_a_path(const std::string& text) {
  std::error_code error;
  return fs::exists(path_from_utf8(text), error);
}

std::vector<FoundVideo> selected_videos(const BatchSetup& setup,
                                        const std::vector<std::string>& selections) {
  std::vector<FoundVideo> videos;
  for (const std::string& selection : selections) {
    for (const std::string& piece : selection_pieces(selection, names_a_path)) {
      add_piece(setup, piece, videos);
    }
  }
  videos = without_repeats(setup.log, videos);
  log(setup.log, "Processing " + std::to_string(videos.size()) + " selected video(s)");
  return videos;
}

// A selected folder's own name, also where the selection spells it "." or "card/".
fs::path own_name(const fs::path& folder) {
  std::error_code error;
  const fs::path absolute = fs::absolute(folder, error);
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  return (error ? absolute.lexically_normal() : resolved).filename();
}

// Where a video's copy lands, as the file system tells names apart.
std::string copy_key(const BatchSetup& setup, const OutputPlace& out) {
  std::error_code error;
  fs::path folder = fs::weakly_canonical(fs::absolute(out.folder, error), error);
  if (error) folder = fs::absolute(out.folder, error).lexically_normal();
  const std::string key = path_to_utf8(folder / out.file.filename());
  return setup.host.names_ignore_case ? ascii_lower(key) : key;
}

// Each video with the earlier one that claimed its copy, in the order chosen.
std::vector<ChosenVideo> with_clashes(const BatchSetup& setup,
                                      const std::vector<FoundVideo>& videos) {
  CopyClaims claims;
  std::vector<ChosenVideo> chosen;
  for (const FoundVideo& video : videos) {
    const OutputPlace out = place_of(setup, video);
    chosen.push_back({video.path, claimed_by_other(setup, claims, video.path, out), out});
  }
  return chosen;
}

// The folders among the selections, or the default folder when none is given.
std::vector<fs::path> watched_folders(const BatchSetup& setup,
                                      const std::vector<std::string>& selections) {
  if (selections.empty()) return {setup.default_folder};
  std::vector<fs::path> folders;
  for (const std::string& selection : selections) {
    for (const std::string& piece : selection_pieces(selection, names_a_path)) {
      std::error_code error;
      if (fs::is_directory(path_from_utf8(piece), error)) folders.push_back(path_from_utf8(piece));
    }
  }
  return folders;
}

// Files alone give a watch nothing to look out for.
int watch(const BatchSetup& setup, const std::vector<std::string>& selections,
          const std::vector<FoundVideo>& videos, bool hardware_encodes) {
  const std::vector<fs::path> folders = watched_folders(setup, selections);
  if (folders.empty()) {
    log(setup.log, "ERROR: Nothing to watch: the selection names no folder");
    return kExitUsage;
  }
  return watch_folders(setup, folders, videos, hardware_encodes);
}

}  // namespace

OutputPlace place_of(const BatchSetup& setup, const FoundVideo& video) {
  return copy_place(video, video.found_in ? own_name(*video.found_in) : fs::path(),
                    setup.output_folder);
}

std::vector<std::string> selection_pieces(
    std::string_view argument, const std::function<bool(const std::string&)>& names_a_path) {
  std::vector<std::string_view> raw;
  for (std::size_t start = 0;;) {
    const std::size_t comma = argument.find(',', start);
    raw.push_back(argument.substr(start, comma - std::min(comma, start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The pieces raw[first, first + count) with the commas between them, trimmed.
  const auto joined_run = [&](std::size_t first, std::size_t count) {
    const char* begin = raw[first].data();
    const char* end = raw[first + count - 1].data() + raw[first + count - 1].size();
    return std::string(trimmed({begin, static_cast<std::size_t>(end - begin)}));
  };
  if (raw.size() > 1 && names_a_path(joined_run(0, raw.size()))) {
    return {joined_run(0, raw.size())};
  }
  std::vector<std::string> pieces;
  for (std::size_t first = 0; first < raw.size();) {
    std::size_t count = std::min(raw.size() - first, kMostCommasInAName + 1);
    while (count > 1 && !names_a_path(joined_run(first, count))) --count;
    std::string piece = joined_run(first, count);
    if (!piece.empty()) pieces.push_back(std::move(piece));
    first += count;
  }
  return pieces;
}

bool is_source_name(const std::string& name) {
  return matches_mp4(name) && !is_output_name(name) && !passed_over(name, false);
}

std::vector<fs::path> videos_in_folder(const LogTarget& log, const fs::path& folder,
                                       const std::optional<fs::path>& left_out) {
  std::vector<fs::path> videos;
  PassedOver passed;
  walk(log, folder, left_out ? file_identity(*left_out) : std::nullopt, videos, passed);
  if (passed.not_videos > 0) {
    marquill::log(log, "Passed over " + std::to_string(passed.not_videos) +
                           " name(s) ending in .mp4 that are not videos (macOS ._ companions, "
                           "folders)");
  }
  if (passed.links > 0) {
    marquill::log(log, "  passed over " + std::to_string(passed.links) +
                           " link(s); select a link by name to caption what it points to");
  }
  return videos;
}

std::optional<fs::path> claimed_by_other(const BatchSetup& setup, CopyClaims& claims,
                                         const fs::path& video, const OutputPlace& out) {
  const auto [entry, added] = claims.first_source.try_emplace(copy_key(setup, out), video);
  if (added) return std::nullopt;
  std::error_code error;
  if (fs::equivalent(entry->second, video, error)) return std::nullopt;
  // One that has gone since claims nothing any more.
  if (!fs::exists(entry->second, error)) {
    entry->second = video;
    return std::nullopt;
  }
  return entry->second;
}

namespace {

// Settled once, before the first video, so that an encoder that cannot run here fails the run
// at once instead of every video.
Expected<std::string> run_encoder(const BatchSetup& setup, const std::vector<FoundVideo>& videos) {
  if (!setup.choose_encoder) return std::string("libx264");
  const std::optional<FrameSize> size = videos.empty() || !setup.frame_size_of
                                            ? std::nullopt
                                            : setup.frame_size_of(videos.front().path);
  Expected<std::string> encoder = setup.choose_encoder(size);
  if (!encoder) log(setup.log, "ERROR: " + encoder.error().message());
  return encoder;
}

}  // namespace

int run_batch(const BatchSetup& setup, const std::vector<std::string>& args,
              const std::vector<std::string>& selections) {
  log_start(setup, args);
  std::vector<FoundVideo> videos;
  if (!selections.empty()) {
    videos = selected_videos(setup, selections);
  } else {
    videos = found_in_folder(setup, setup.default_folder);
    log(setup.log, "Found " + std::to_string(videos.size()) + " video(s) in folder");
  }
  if (videos.empty() && !setup.watch_settle) {
    user_pause(setup.log, "No videos", "No .mp4 files to process");
    return kExitSuccess;
  }
  if (!setup.dry_run || setup.choose_encoder) {
    if (const Error problem = program_start_problem(setup.ffmpeg)) {
      report_ffmpeg_cannot_run(setup, problem);
      return kExitUsage;
    }
  }
  const Expected<std::string> encoder = run_encoder(setup, videos);
  if (!encoder) return kExitUsage;
  if (setup.dry_run) return dry_run(setup, with_clashes(setup, videos), *encoder);
  const bool hardware = is_hardware_encoder(*encoder);
  if (setup.watch_settle) return watch(setup, selections, videos, hardware);
  return run_videos(setup, with_clashes(setup, videos), hardware);
}

}  // namespace marquill
