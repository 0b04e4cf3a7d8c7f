#include "encode/decode_errors.h"

#include <algorithm>
#include <array>

namespace marquill {

namespace {

// What FFmpeg 4 and 5's H.264 and HEVC decoders and its demuxers say of damaged pictures and
// packets.
constexpr std::array<std::string_view, 8> kSigns = {
    "error while decoding",        "Invalid NAL",
    "decode_slice_header error",   "Error splitting the input into NAL units",
    "Error parsing NAL unit",      "non-existing PPS",
    "Could not find ref with POC", "Invalid data found when processing input"};

// A long line is still one error; only its start is looked at and kept.
constexpr std::size_t kLongestLine = 4096;

}  // namespace

bool is_decode_error(std::string_view line) {
  return std::any_of(kSigns.begin(), kSigns.end(),
                     [&](std::string_view sign) { return line.find(sign) != line.npos; });
}

void DecodeErrors::take_line(std::string_view line) {
  if (!is_decode_error(line)) return;
  ++count_;
  if (shown_count_ == kShownLines) return;
  ++shown_count_;
  shown_ += line;
  shown_ += '\n';
}

void DecodeErrors::feed(std::string_view text) {
  for (std::size_t end; (end = text.find_first_of("\r\n")) != std::string_view::npos;) {
    partial_ += text.substr(0, std::min(end, kLongestLine));
    take_line(partial_);
    partial_.clear();
    text.remove_prefix(end + 1);
  }
  partial_ += text.substr(0, kLongestLine - std::min(kLongestLine, partial_.size()));
}

std::size_t DecodeErrors::count() const {
  return count_ + (is_decode_error(partial_) ? 1 : 0);
}

}  // namespace marquill
