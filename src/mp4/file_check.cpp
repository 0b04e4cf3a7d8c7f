#include "mp4/file_check.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace marquill {

namespace {

std::size_t count_of(const std::vector<Box>& boxes, std::string_view type) {
  return static_cast<std::size_t>(
      std::count_if(boxes.begin(), boxes.end(), [&](const Box& box) { return box.type == type; }));
}

// The first bytes of a box's content; nothing when the box is shorter.
std::optional<std::vector<std::uint8_t>> content_start(const ReadAt& read_at, const Box& box,
                                                       std::size_t length) {
  if (box.end - box.body < length) return std::nullopt;
  std::vector<std::uint8_t> bytes(length);
  if (!read_at(box.body, bytes)) return std::nullopt;
  return bytes;
}

// The movie header gives the duration in units of its timescale, in 32 bits (version 0) or 64
// (version 1), after the version, the flags and the two timestamps. All ones means unknown.
Mp4Check movie_header(const ReadAt& read_at, const Box& mvhd) {
  const auto version = content_start(read_at, mvhd, 1);
  if (!version || (*version)[0] > 1) return {"the mvhd box is damaged", {}};
  const std::size_t field = (*version)[0] == 0 ? 4 : 8;
  const std::size_t timescale_at = 4 + 2 * field;
  const auto fields = content_start(read_at, mvhd, timescale_at + 4 + field);
  if (!fields) return {"the mvhd box is damaged", {}};
  const std::span<const std::uint8_t> bytes(*fields);
  const std::uint64_t timescale = big_endian(bytes.subspan(timescale_at, 4));
  const std::uint64_t duration = big_endian(bytes.subspan(timescale_at + 4, field));
  if (timescale == 0) return {"the mvhd box is damaged", {}};
  const std::uint64_t unknown = field == 4 ? 0xFFFFFFFFu : ~std::uint64_t{0};
  if (duration == unknown) return {};
  return {{}, static_cast<double>(duration) / static_cast<double>(timescale)};
}

// A handler box names the kind of its track after the version, the flags and four reserved bytes.
bool is_video_handler(const ReadAt& read_at, const Box& hdlr) {
  const auto bytes = content_start(read_at, hdlr, 12);
  return bytes && std::string_view(reinterpret_cast<const char*>(bytes->data() + 8), 4) == "vide";
}

// Whether one of the tracks is video: moov > trak > mdia > hdlr. Nothing when a track's boxes do
// not fit inside it.
std::optional<bool> has_video_track(const ReadAt& read_at, const std::vector<Box>& movie) {
  bool found = false;
  for (const Box& trak : movie) {
    if (trak.type != "trak") continue;
    const auto track = boxes_between(read_at, trak.body, trak.end);
    if (!track) return std::nullopt;
    for (const Box& mdia : *track) {
      if (mdia.type != "mdia") continue;
      const auto media = boxes_between(read_at, mdia.body, mdia.end);
      if (!media) return std::nullopt;
      for (const Box& hdlr : *media) {
        if (hdlr.type == "hdlr" && is_video_handler(read_at, hdlr)) found = true;
      }
    }
  }
  return found;
}

Mp4Check check_movie(const ReadAt& read_at, const Box& moov) {
  const auto movie = boxes_between(read_at, moov.body, moov.end);
  if (!movie) return {"the moov box is damaged", {}};
  const auto mvhd =
      std::find_if(movie->begin(), movie->end(), [](const Box& box) { return box.type == "mvhd"; });
  if (mvhd == movie->end()) return {"no mvhd box", {}};
  const auto video = has_video_track(read_at, *movie);
  if (!video) return {"the moov box is damaged", {}};
  if (!*video) return {"no video track", {}};
  return movie_header(read_at, *mvhd);
}

}  // namespace

Mp4Check check_mp4(std::uint64_t size, const ReadAt& read_at) {
  if (size == 0) return {"the file is empty", {}};
  const auto top = boxes_between(read_at, 0, size);
  if (!top) return {"box sizes do not add up to the file's length", {}};
  if (count_of(*top, "ftyp") == 0) return {"no ftyp box", {}};
  const std::size_t moov_count = count_of(*top, "moov");
  if (moov_count == 0) return {"no moov box", {}};
  if (moov_count > 1) return {"more than one moov box", {}};
  if (count_of(*top, "mdat") == 0) return {"no mdat box", {}};
  const auto moov =
      std::find_if(top->begin(), top->end(), [](const Box& box) { return box.type == "moov"; });
  return check_movie(read_at, *moov);
}

Mp4Check check_mp4_bytes(std::span<const std::uint8_t> bytes) {
  return check_mp4(bytes.size(), memory_reader(bytes));
}

Mp4Check check_mp4_file(const std::filesystem::path& file) {
  FileReader reader(file);
  if (!reader.opened()) return {"the file could not be opened", {}};
  Mp4Check result = check_mp4(reader.size(), reader.reader());
  if (reader.failed()) result = {"the file could not be read", {}};
  return result;
}

}  // namespace marquill
