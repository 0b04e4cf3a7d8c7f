#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_size.h"

namespace marquill {

// How the video's picture is sampled: bits per sample and chroma subsampling ("4:2:0", "4:2:2",
// "4:4:4", "4:0:0" for grey, "rgb" for pictures stored as RGB).
struct SampleFormat {
  int bit_depth = 8;
  std::string chroma = "4:2:0";

  bool operator==(const SampleFormat&) const = default;
};

// What is known of a source before it is encoded: the kinds of its streams, its length and how
// its picture is sampled.
struct SourceFacts {
  bool has_video = false;                 // a picture stream, not counting cover art
  std::vector<std::string> audio_codecs;  // FFmpeg's codec name of each audio stream, in order
  std::optional<double> duration_seconds;
  std::optional<SampleFormat> sample_format;  // of the first video stream
  std::optional<FrameSize> frame_size;        // of the first video stream, as it is shown
  // Known where the boxes were read: how long the samples that lie whole inside the file last (of
  // the longest track), and whether a box or a sample runs past the file's end, as in a
  // recording that is still being copied.
  std::optional<double> held_seconds{};
  bool cut_short = false;
  // The first video stream's bit rate: its samples' bytes over their length where the boxes were
  // read, FFmpeg's figure for the stream where FFmpeg listed the source.
  std::optional<double> video_bits_per_second{};

  bool operator==(const SourceFacts&) const = default;
};

// Whether the source's own boxes say there is more of it than the file holds (a box or a sample
// runs past the file's end, or the samples held fall short of the declared length by more than
// a second and 5 %), as in a recording an upload or a card copy is still writing.
bool is_unfinished(const SourceFacts& facts);

// 8-bit 4:2:0 is what every player, browser and phone decodes.
bool plays_everywhere(const SampleFormat& format);

// How a sample format reads in the log: "10-bit 4:2:2".
std::string describe(const SampleFormat& format);

// The sample format that FFmpeg's pixel format name stands for; nothing for a name it does not
// know.
std::optional<SampleFormat> sample_format_of(std::string_view pixel_format);

}  // namespace marquill
