#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace marquill {

// Why something failed, or nothing. Callers decide on the code, never on the text: a system
// code, or one of the program's own kinds (a file that is not an MP4, a run that is stopping).
// The text is what the user is shown where more is known than the code's own message. An Error
// is false when nothing failed, so that `if (Error error = f())` reads as "if f failed".
class [[nodiscard]] Error {
 public:
  Error() = default;
  // Implicit, so that a system's code or one of the program's own kinds is an Error as it stands.
  Error(std::error_code code) : code_(code) {}
  template <typename Kind>
  requires std::is_error_code_enum_v<Kind> Error(Kind kind) : code_(make_error_code(kind)) {}
  Error(std::error_code code, std::string text) : code_(code), text_(std::move(text)) {}

  explicit operator bool() const { return static_cast<bool>(code_); }
  // What the user is told; empty when nothing failed.
  std::string message() const {
    if (!code_) return {};
    return text_.empty() ? code_.message() : text_;
  }

  // Compares the code with a code, a kind of the program's own, or a portable condition such as
  // std::errc::file_exists.
  template <typename Code>
  requires requires(const std::error_code& code, const Code& other) { code == other; }
  bool operator==(const Code& other) const { return code_ == other; }

 private:
  std::error_code code_;
  std::string text_;
};

// A value, or the Error that kept it from being had. True when it holds the value.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}
  // The error must be one: an Expected holds either a value or a failure, and one built from
  // "nothing failed" would read as a failure that has no cause.
  Expected(Error error) : error_(std::move(error)) { assert(error_ && "an Expected from success"); }

  explicit operator bool() const { return value_.has_value(); }
  const Error& error() const { return error_; }

  // Reaching for the value of a failure is a fault in the caller, caught in checked builds.
  T& operator*() { return checked(*this); }
  const T& operator*() const { return checked(*this); }
  T* operator->() { return &checked(*this); }
  const T* operator->() const { return &checked(*this); }

 private:
  template <typename Self>
  static auto& checked(Self& self) {
    assert(self.value_.has_value() && "the value of a failed Expected");
    return *self.value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace marquill
