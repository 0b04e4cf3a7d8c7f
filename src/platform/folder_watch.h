#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/expected.h"

namespace marquill {

// Tells of changes below folders, at any depth, as the system reports them: inotify on Linux,
// ReadDirectoryChangesW on Windows, kqueue on macOS (which tells of a folder whose entries
// changed, not of a file written in place). Elsewhere, or where the system refuses, nothing is
// reported and the caller's own rescans find every change. Network and FUSE file systems may report
// nothing either, so a caller never relies on the news alone.
class FolderWatch {
 public:
  // Whether a folder's tree is left out (the program's own output folders).
  using LeftOut = std::function<bool(const std::filesystem::path& folder)>;

  // What one wait brought: the paths where something was created, written, renamed in or out,
  // or removed, each once, in no particular order; a new folder is one path, and the caller looks
  // inside it. lost_track: the system dropped news (its queue overflowed), so only a rescan
  // tells what changed.
  struct News {
    std::vector<std::filesystem::path> changed;
    bool lost_track = false;
  };

  explicit FolderWatch(LeftOut left_out);
  ~FolderWatch();
  FolderWatch(FolderWatch&&) noexcept;
  FolderWatch& operator=(FolderWatch&&) noexcept;

  // Watches the folder and every folder below it that is not left out, also those that appear
  // later; a folder that goes away is dropped. An error when the system watches none of it.
  // Adding a folder again watches what is not watched yet there, such as a folder made anew.
  Error add(const std::filesystem::path& folder);

  // Whether the system reports changes at all here; without, wait only waits.
  bool reports_changes() const;

  // Waits until the system reports a change, the time has passed or a stop is asked for, and
  // returns what was reported by then.
  News wait(std::chrono::milliseconds time);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace marquill
