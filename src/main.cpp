#include <string>
#include <vector>

#include "metadata/stream_extraction.h"
#include "platform/paths.h"
#include "run/log.h"
#include "run/startup.h"

namespace {

std::vector<std::string> split_selection(const std::string& argument) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= argument.size()) {
    std::size_t comma = std::min(argument.find(',', start), argument.size());
    std::string piece = argument.substr(start, comma - start);
    const char* space = " \t\r\n\v\f";
    piece.erase(0, piece.find_first_not_of(space));
    piece.erase(piece.find_last_not_of(space) + 1);
    if (!piece.empty()) pieces.push_back(piece);
    start = comma + 1;
  }
  return pieces;
}

}  // namespace

// Reads and logs the camera metadata of each video named in the one comma-separated argument.
int main(int argc, char** argv) {
  using namespace marquill;
  StartupValues values = startup(host_startup_facts());
  LogTarget target{values.LOG_FILE};
  log(target, "=== Marquill Started ===");
  log(target, "Using ffmpeg: " + path_to_utf8(values.FFMPEG_PATH));
  if (argc < 2) return 0;
  ExtractionSetup setup{values.FFMPEG_PATH, target};
  for (const std::string& piece : split_selection(argv[1])) {
    std::filesystem::path video = path_from_utf8(piece);
    log(target, "Processing: " + path_to_utf8(video.filename()));
    auto record = extract_sei_info(setup, video);
    log(target, record ? "Camera metadata: " + describe(*record) : "No camera metadata found");
  }
  return 0;
}
