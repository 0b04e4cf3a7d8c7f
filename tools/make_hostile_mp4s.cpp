// Writes the hostile MP4 files into a folder, as seeds for the fuzz targets.

#include <filesystem>
#include <fstream>
#include <iostream>

#include "hostile_mp4.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_hostile_mp4s FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  // Fuzzing inputs stay small: a movie box of a thousand empty boxes.
  for (const auto& file : marquill::clip::hostile_mp4_files(1000)) {
    std::ofstream out(folder / (file.name + ".mp4"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    if (!out.flush()) {
      std::cerr << "make_hostile_mp4s: could not write " << file.name << "\n";
      return 1;
    }
  }
  return 0;
}
