#pragma once

#include <filesystem>
#include <map>
#include <mutex>

namespace marquill {

// The output folders the run's videos work in, shared by its workers. A folder the run made for
// copies that did not come about goes again, but only once no video of the run works in it any
// more and none made a copy there: two videos of one folder, worked on at once, never race on
// removing it while the other still needs it.
class MadeFolders {
 public:
  // A video begins to work in the folder, before it makes or opens it.
  void enter(const std::filesystem::path& folder);
  // The video's job made the folder.
  void note_made(const std::filesystem::path& folder);
  // The video is done there, with its copy made or not; the last to leave a folder the run made
  // and made no copy in removes it (only when empty).
  void leave(const std::filesystem::path& folder, bool copy_made);

 private:
  struct Use {
    int videos = 0;
    bool made = false;
    bool copy_made = false;
  };

  std::mutex mutex_;
  std::map<std::filesystem::path, Use> uses_;
};

}  // namespace marquill
