#include "platform/output_file.h"

#include <random>
#include <string>

namespace marquill {

namespace {

// Lower case only, so that two names never differ in case alone on a system that ignores it.
std::string random_temporary_name(std::random_device& random) {
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string name = ".mq-";
  for (int i = 0; i < 8; ++i) name += alphabet[pick(random)];
  return name;
}

}  // namespace

std::filesystem::path create_temporary_file(const std::filesystem::path& folder,
                                            std::error_code& error) {
  // A taken name is retried under a fresh one. Chance alone never takes a hundred in a row:
  // someone is filling the folder on purpose, and it is no place to write into.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path file = folder / random_temporary_name(random);
    error = create_new_file(file);
    if (!error) return file;
    if (error != std::errc::file_exists) break;
  }
  return {};
}

FileLock::FileLock(State state, std::error_code error, std::intptr_t handle)
    : state_(state), error_(error), handle_(handle) {}

FileLock::FileLock(FileLock&& other) noexcept
    : state_(other.state_), error_(other.error_), handle_(other.handle_) {
  other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    state_ = other.state_;
    error_ = other.error_;
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  release();
}

}  // namespace marquill
