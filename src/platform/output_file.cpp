#include "platform/output_file.h"

#include <random>
#include <string>
#include <utility>

#include "platform/output_file_shared.h"

namespace marquill {

// Lower case only, so that two names never differ in case alone on a system that ignores it.
// Each thread draws from a source of its own, since videos are worked on side by side.
std::string random_suffix() {
  thread_local std::random_device random;
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string suffix;
  for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) suffix += alphabet[pick(random)];
  return suffix;
}

unsigned copy_mode(unsigned source_mode) {
  unsigned mode = 0600;
  if (source_mode & 0040) mode |= 0060;
  if (source_mode & 0004) mode |= 0006;
  return mode;
}

OpenFile::OpenFile(std::intptr_t handle, std::filesystem::path name, std::filesystem::path path)
    : handle_(handle), name_(std::move(name)), path_(std::move(path)) {}

FileLock::FileLock(State state, std::error_code error, std::intptr_t handle)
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
