#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/frame_size.h"

namespace marquill {

// A copy that does not fit where it goes: its folder and name, the bytes it is thought to need
// and those free there for it.
struct SpaceShortfall {
  std::filesystem::path folder;
  std::filesystem::path copy;
  std::uint64_t needed = 0;
  std::uint64_t free = 0;

  bool operator==(const SpaceShortfall&) const = default;
};

// "not enough free space in {folder} for {copy} (about {needed} MB needed, {free} MB free)".
std::string shortfall_text(const SpaceShortfall& shortfall);

// Before any copy of the run is made, the guess is taken this many times over.
inline constexpr double kFirstMargin = 1.5;
// Once copies are made, the largest ratio of a copy to its guess, this many times over.
inline constexpr double kLearntMargin = 1.1;

// How large the copy of a source is guessed to be, before any margin: the source's bit rate
// over its length (its bytes), or, when the source is packed far tighter than a fast H.264
// encode packs its frame size, what that encode is expected to write.
std::uint64_t copy_bytes_guess(std::uint64_t source_bytes, std::optional<double> seconds,
                               std::optional<FrameSize> frame_size);

// The same for a copy whose video is capped at the source's bit rate: the source's bytes, and the
// little more that the encoder's buffer lets a copy take.
std::uint64_t capped_copy_bytes_guess(std::uint64_t source_bytes);

// Bytes in millions (MB), as the messages give them: whole from 10 MB up, with one decimal below,
// rounded up for what is needed and down for what is free, so that the room never looks larger
// than it is.
std::string megabytes_needed(std::uint64_t bytes);
std::string megabytes_free(std::uint64_t bytes);

// The bytes free for new files in the folder; nothing when the system does not say.
std::optional<std::uint64_t> available_space(const std::filesystem::path& folder);

// What stands for one file system: copies in folders with the same key share its free space.
std::string file_system_key(const std::filesystem::path& folder);

// Keeps a run from starting a copy that will not fit. Each encode books the room its copy is
// thought to need, against the free space where it goes less what the copies in flight on the
// same file system are still to write; the copies made teach it how far off its guesses are.
// Shared by the run's workers.
class DiskGuard {
 public:
  using SpaceOf = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

  explicit DiskGuard(SpaceOf space_of = available_space) : space_of_(std::move(space_of)) {}

  // The guess, with the margin that the copies made so far have taught.
  std::uint64_t needed_for(std::uint64_t guess) const;

  // Books room for a copy in the folder; the booking's number, or the shortfall when it does not
  // fit (nothing is then booked). A folder whose free space is unknown is never refused.
  struct Booking {
    int number = -1;
    std::optional<SpaceShortfall> shortfall;
    bool stopped = false;  // a stop was asked for while the booking waited
  };
  Booking try_book(const std::filesystem::path& folder, const std::filesystem::path& copy,
                   std::uint64_t guess);

  // As try_book, but a copy that does not fit waits while other copies are in flight on the same
  // file system: each that is made leaves its real size in place of its booking, and each given up
  // frees its room. It is refused only when none is in flight and it still does not fit, so that
  // as many copies fit however many videos are worked on at once. A stop ends the wait.
  Booking book(const std::filesystem::path& folder, const std::filesystem::path& copy,
               std::uint64_t guess);

  // How much of the booked copy has been written, 0 to 1.
  void written(int number, double fraction);

  // The booked copy is done: made with so many bytes, or given up (nothing).
  void release(int number, std::optional<std::uint64_t> copy_bytes);

  // What a copy of that guess in the folder needs, against what is free there for it now.
  SpaceShortfall shortfall(const std::filesystem::path& folder, const std::filesystem::path& copy,
                           std::uint64_t guess) const;

 private:
  struct InFlight {
    std::string file_system;
    std::uint64_t guess = 0;
    std::uint64_t needed = 0;
    double written = 0;
  };

  std::uint64_t needed_locked(std::uint64_t guess) const;
  std::uint64_t still_to_write_locked(const std::string& file_system) const;
  bool in_flight_on_locked(const std::string& file_system) const;
  Booking book_locked(const std::filesystem::path& folder, const std::filesystem::path& copy,
                      std::uint64_t guess, const std::string& file_system);

  SpaceOf space_of_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<int, InFlight> in_flight_;
  int next_number_ = 0;
  double learnt_ratio_ = 0;  // the largest copy over its guess so far; 0 before the first copy
};

}  // namespace marquill
