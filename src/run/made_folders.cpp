#include "run/made_folders.h"

namespace marquill {

void MadeFolders::enter(const std::filesystem::path& folder) {
  const std::scoped_lock held(mutex_);
  ++uses_[folder].videos;
}

void MadeFolders::note_made(const std::filesystem::path& folder) {
  const std::scoped_lock held(mutex_);
  uses_[folder].made = true;
}

// The removal is made under the lock, so that no video enters the folder between the look and
// the removal.
void MadeFolders::leave(const std::filesystem::path& folder, bool copy_made) {
  const std::scoped_lock held(mutex_);
  Use& use = uses_[folder];
  use.copy_made = use.copy_made || copy_made;
  if (--use.videos > 0) return;
  if (use.made && !use.copy_made) {
    std::error_code not_empty;
    std::filesystem::remove(folder, not_empty);
  }
  uses_.erase(folder);
}

}  // namespace marquill
