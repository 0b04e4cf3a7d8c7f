#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// MP4 files that claim far more than they hold, as anyone who can write a footage folder could
// plant one: each is small, or made of one box repeated, and costs nothing to build.
namespace marquill::clip {

struct HostileFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// empty_boxes: how many empty boxes the movie box of that file holds; 16.7 million make it
// 128 MiB.
std::vector<HostileFile> hostile_mp4_files(std::size_t empty_boxes);

}  // namespace marquill::clip
