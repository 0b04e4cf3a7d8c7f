#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marquill {

// The lines of FFmpeg's error output that tell of pictures it could not decode whole, counted as
// the output streams in (it is cut to its end for the log, and a damaged recording gives
// hundreds), with the first of them kept to be shown.
class DecodeErrors {
 public:
  void feed(std::string_view text);
  // The count, including a last line not yet ended.
  std::size_t count() const;
  // The first kShownLines of the lines counted, each ended by a line break.
  const std::string& first_lines() const { return shown_; }

  static constexpr std::size_t kShownLines = 10;

 private:
  void take_line(std::string_view line);

  std::string partial_;
  std::size_t count_ = 0;
  std::size_t shown_count_ = 0;
  std::string shown_;
};

// Whether one line of FFmpeg's error output tells of a decode error.
bool is_decode_error(std::string_view line);

}  // namespace marquill
