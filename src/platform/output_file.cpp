#include "platform/output_file.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>

#include "platform/interrupt.h"
#include "platform/output_file_shared.h"

namespace marquill {

namespace {

// Lower case only, so that two names never differ in case alone on a system that ignores it.
constexpr std::string_view kSuffixAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

// The first steps are short, as another run holds the table only for the moment of a row.
Error lock_in_steps(const LockTry& try_once, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds step{2};
  for (;;) {
    if (std::optional<Error> outcome = try_once()) return *outcome;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return make_error_code(FileError::locked);
    if (sleep_unless_stopped(std::min(step, left))) return make_error_code(FileError::wait_stopped);
    step = std::min(step * 2, std::chrono::milliseconds(100));
  }
}

// Each thread draws from a source of its own, since videos are worked on side by side.
std::string random_suffix() {
  thread_local std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kSuffixAlphabet.size() - 1);
  std::string suffix;
  for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) suffix += kSuffixAlphabet[pick(random)];
  return suffix;
}

bool is_temporary_name(const std::filesystem::path& prefix, const std::filesystem::path& name) {
  const std::filesystem::path::string_type& start = prefix.native();
  const std::filesystem::path::string_type& whole = name.native();
  if (whole.size() != start.size() + kTemporarySuffixLength || !whole.starts_with(start)) {
    return false;
  }
  return std::all_of(
      whole.begin() + static_cast<std::ptrdiff_t>(start.size()), whole.end(), [](auto c) {
        return c < 0x80 && kSuffixAlphabet.find(static_cast<char>(c)) != std::string_view::npos;
      });
}

OpenFile::OpenFile(std::intptr_t handle, std::filesystem::path name, std::filesystem::path path)
    : handle_(handle), name_(std::move(name)), path_(std::move(path)) {}

FileLock::FileLock(State state, Error error, std::intptr_t handle)
    : state_(state), error_(error), handle_(handle) {}

RemovedOnAbruptEnd::RemovedOnAbruptEnd(RemovedOnAbruptEnd&& other) noexcept : slot_(other.slot_) {
  other.slot_ = -1;
}

RemovedOnAbruptEnd& RemovedOnAbruptEnd::operator=(RemovedOnAbruptEnd&& other) noexcept {
  std::swap(slot_, other.slot_);
  return *this;
}

OutputFolder::OutputFolder(std::intptr_t handle, std::filesystem::path path)
    : handle_(handle), path_(std::move(path)) {}

}  // namespace marquill
