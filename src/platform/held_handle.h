#pragma once

#include <cstdint>
#include <utility>

namespace marquill {

// A file or folder the system keeps open for the program: a descriptor on POSIX systems, a
// HANDLE on Windows, -1 when there is none. It is closed when its holder goes, and a move hands
// it on, so that the classes that hold one need no moves of their own.
class HeldHandle {
 public:
  HeldHandle() = default;
  explicit HeldHandle(std::intptr_t value) : value_(value) {}
  HeldHandle(HeldHandle&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
  HeldHandle& operator=(HeldHandle&& other) noexcept {
    if (this != &other) {
      close();
      value_ = std::exchange(other.value_, -1);
    }
    return *this;
  }
  HeldHandle(const HeldHandle&) = delete;
  HeldHandle& operator=(const HeldHandle&) = delete;
  ~HeldHandle() { close(); }

  std::intptr_t get() const { return value_; }
  bool is_open() const { return value_ != -1; }
  void close();

 private:
  std::intptr_t value_ = -1;
};

}  // namespace marquill
