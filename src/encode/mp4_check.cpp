#include "encode/mp4_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace marquill {

namespace {

struct Box {
  std::string type;
  std::uint64_t body = 0;  // where the box's content starts, past its header
  std::uint64_t end = 0;   // one past its last byte
};

std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

// The boxes that lie one after another from begin to end, or nothing when they do not fill that
// stretch exactly. A size of 0 means "to the end"; a size of 1 means a 64-bit size follows.
std::optional<std::vector<Box>> boxes_between(const ReadAt& read_at, std::uint64_t begin,
                                              std::uint64_t end) {
  std::vector<Box> boxes;
  std::array<std::uint8_t, 16> header{};
  for (std::uint64_t at = begin; at < end;) {
    const std::uint64_t room = end - at;
    if (room < 8 || !read_at(at, std::span(header).first(8))) return std::nullopt;
    std::uint64_t size = big_endian(std::span(header).first(4));
    std::uint64_t header_size = 8;
    if (size == 1) {
      if (room < 16 || !read_at(at + 8, std::span(header).subspan(8, 8))) return std::nullopt;
      size = big_endian(std::span(header).subspan(8, 8));
      header_size = 16;
    } else if (size == 0) {
      size = room;
    }
    if (size < header_size || size > room) return std::nullopt;
    boxes.push_back({std::string(reinterpret_cast<const char*>(header.data() + 4), 4),
                     at + header_size, at + size});
    at += size;
  }
  return boxes;
}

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
  return check_mp4(bytes.size(), [bytes](std::uint64_t offset, std::span<std::uint8_t> into) {
    if (offset > bytes.size() || into.size() > bytes.size() - offset) return false;
    std::memcpy(into.data(), bytes.data() + offset, into.size());
    return true;
  });
}

Mp4Check check_mp4_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return {"the file could not be opened", {}};
  const std::streamoff size = in.tellg();
  if (size < 0) return {"the file could not be read", {}};
  bool read_failed = false;
  Mp4Check result = check_mp4(
      static_cast<std::uint64_t>(size), [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
        read_failed = read_failed || in.gcount() != static_cast<std::streamsize>(into.size());
        return !read_failed;
      });
  if (read_failed) result = {"the file could not be read", {}};
  return result;
}

}  // namespace marquill
