#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/output_file.h"

namespace marquill {

// SHA-256 from the system's own cryptography (libcrypto on Linux, CommonCrypto on macOS, CNG on
// Windows): a sum that others check with sha256sum has to come from a well-tried implementation.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The sum of everything given, in lower-case hexadecimal as sha256sum writes it; the object is
  // used up. Nothing when the system could not compute it (out of memory): a sum that was not
  // taken is never written as though it had been.
  std::optional<std::string> hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The sum of the whole open file, read through it from its first byte to its end as it is now;
// nothing when it cannot be read, a stop is asked for meanwhile, or give_up comes to hold.
std::optional<std::string> sha256_of(const OpenFile& file,
                                     const std::atomic<bool>* give_up = nullptr);

}  // namespace marquill
