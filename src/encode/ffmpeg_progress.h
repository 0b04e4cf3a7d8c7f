#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marquill {

// How far an encode has got, from one whole block of FFmpeg's "-progress" report.
struct EncodeProgress {
  double out_seconds = 0;       // the position written so far
  std::optional<double> speed;  // times real time; unknown at the start
  bool ended = false;           // the last block ("progress=end")
};

// Reads FFmpeg's "-progress pipe:1" report as it arrives in pieces: key=value lines, each block
// ended by a "progress=" line. A block is only taken once it is whole, so a read that ends in
// the middle of one waits for the rest.
class ProgressReader {
 public:
  // Takes the next piece of the report; returns the latest whole block it completed, if any.
  std::optional<EncodeProgress> feed(std::string_view bytes);

 private:
  void take_line(std::string_view line);

  std::string pending_;  // the start of a line not yet ended
  EncodeProgress block_;
  std::optional<EncodeProgress> completed_;
};

// The share of the source done, 0 to 1; nothing when the source's length is unknown.
std::optional<double> fraction_done(const EncodeProgress& progress,
                                    std::optional<double> source_seconds);

}  // namespace marquill
