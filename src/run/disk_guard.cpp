#include "run/disk_guard.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/utf8_text.h"
#include "platform/file_identity.h"
#include "platform/interrupt.h"
#include "platform/paths.h"

namespace marquill {

namespace {

// What FFmpeg's fastest H.264 preset at constant quality 23 writes per pixel and second, at the
// least, for camera footage (the still scenes of fixed cameras); a source below it was packed
// tighter than the copy will be (HEVC, a slow preset).
constexpr double kLeastCopyBitsPerPixelSecond = 0.5;

std::string megabytes(std::uint64_t bytes, bool round_up) {
  const std::uint64_t unit = bytes < 10'000'000 ? 100'000 : 1'000'000;
  const std::uint64_t units = round_up ? (bytes + unit - 1) / unit : bytes / unit;
  if (unit == 1'000'000) return std::to_string(units);
  return std::to_string(units / 10) + "." + std::to_string(units % 10);
}

}  // namespace

std::uint64_t copy_bytes_guess(std::uint64_t source_bytes, std::optional<double> seconds,
                               std::optional<FrameSize> frame_size) {
  if (!seconds || !frame_size || *seconds <= 0) return source_bytes;
  const double pixels = static_cast<double>(frame_size->width) * frame_size->height;
  const double least = pixels * *seconds * kLeastCopyBitsPerPixelSecond / 8;
  return std::max(source_bytes, static_cast<std::uint64_t>(least));
}

std::uint64_t capped_copy_bytes_guess(std::uint64_t source_bytes) {
  return source_bytes + source_bytes / 50;
}

std::string megabytes_needed(std::uint64_t bytes) {
  return megabytes(bytes, true);
}

std::string megabytes_free(std::uint64_t bytes) {
  return megabytes(bytes, false);
}

std::string shortfall_text(const SpaceShortfall& shortfall) {
  return "not enough free space in " + shown_path(shortfall.folder) + " for " +
         shown_path(shortfall.copy) + " (about " + megabytes_needed(shortfall.needed) +
         " MB needed, " + megabytes_free(shortfall.free) + " MB free)";
}

std::optional<std::uint64_t> available_space(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return static_cast<std::uint64_t>(space.available);
}

std::string file_system_key(const std::filesystem::path& folder) {
  if (const std::optional<FileIdentity> identity = file_identity(folder)) {
    return std::to_string(identity->volume);
  }
  std::error_code ignored;
  return path_to_utf8(std::filesystem::absolute(folder, ignored));
}

std::uint64_t DiskGuard::needed_for(std::uint64_t guess) const {
  const std::scoped_lock held(mutex_);
  return needed_locked(guess);
}

std::uint64_t DiskGuard::needed_locked(std::uint64_t guess) const {
  const double margin = learnt_ratio_ > 0 ? learnt_ratio_ * kLearntMargin : kFirstMargin;
  // Less a millionth of a byte, so that a product that lands on a whole number in decimals (2 times
  // 1.1) is not rounded up for the binary fraction that stands for it.
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(guess) * margin - 1e-6));
}

// The file system's free space already lacks what the copies in flight have written.
std::uint64_t DiskGuard::still_to_write_locked(const std::string& file_system) const {
  double bytes = 0;
  for (const auto& [number, copy] : in_flight_) {
    if (copy.file_system == file_system) {
      bytes += static_cast<double>(copy.needed) * (1 - std::clamp(copy.written, 0.0, 1.0));
    }
  }
  return static_cast<std::uint64_t>(bytes);
}

bool DiskGuard::in_flight_on_locked(const std::string& file_system) const {
  return std::any_of(in_flight_.begin(), in_flight_.end(),
                     [&](const auto& copy) { return copy.second.file_system == file_system; });
}

DiskGuard::Booking DiskGuard::book_locked(const std::filesystem::path& folder,
                                          const std::filesystem::path& copy, std::uint64_t guess,
                                          const std::string& file_system) {
  const std::optional<std::uint64_t> space = space_of_(folder);
  const std::uint64_t needed = needed_locked(guess);
  if (space) {
    const std::uint64_t booked = still_to_write_locked(file_system);
    const std::uint64_t free = *space > booked ? *space - booked : 0;
    if (needed > free) return {-1, SpaceShortfall{folder, copy, needed, free}};
  }
  const int number = next_number_++;
  in_flight_[number] = {file_system, guess, needed, 0};
  return {number, std::nullopt};
}

DiskGuard::Booking DiskGuard::try_book(const std::filesystem::path& folder,
                                       const std::filesystem::path& copy, std::uint64_t guess) {
  const std::string file_system = file_system_key(folder);
  const std::scoped_lock held(mutex_);
  return book_locked(folder, copy, guess, file_system);
}

// The free space is asked again after each copy in flight ends, when the copy made is on disk.
// The wait looks at the stop request in short steps, since nothing else wakes it for one.
DiskGuard::Booking DiskGuard::book(const std::filesystem::path& folder,
                                   const std::filesystem::path& copy, std::uint64_t guess) {
  const std::string file_system = file_system_key(folder);
  std::unique_lock held(mutex_);
  for (;;) {
    Booking booking = book_locked(folder, copy, guess, file_system);
    if (!booking.shortfall || !in_flight_on_locked(file_system)) return booking;
    if (stop_reason()) return {-1, std::nullopt, true};
    released_.wait_for(held, std::chrono::milliseconds(100));
  }
}

void DiskGuard::written(int number, double fraction) {
  const std::scoped_lock held(mutex_);
  if (const auto copy = in_flight_.find(number); copy != in_flight_.end()) {
    copy->second.written = fraction;
  }
}

void DiskGuard::release(int number, std::optional<std::uint64_t> copy_bytes) {
  const std::scoped_lock held(mutex_);
  const auto copy = in_flight_.find(number);
  if (copy == in_flight_.end()) return;
  if (copy_bytes && copy->second.guess > 0) {
    learnt_ratio_ = std::max(
        learnt_ratio_, static_cast<double>(*copy_bytes) / static_cast<double>(copy->second.guess));
  }
  in_flight_.erase(copy);
  released_.notify_all();
}

SpaceShortfall DiskGuard::shortfall(const std::filesystem::path& folder,
                                    const std::filesystem::path& copy, std::uint64_t guess) const {
  const std::optional<std::uint64_t> space = space_of_(folder);
  const std::string file_system = file_system_key(folder);
  const std::scoped_lock held(mutex_);
  const std::uint64_t booked = still_to_write_locked(file_system);
  const std::uint64_t free = space && *space > booked ? *space - booked : 0;
  return {folder, copy, needed_locked(guess), free};
}

}  // namespace marquill
