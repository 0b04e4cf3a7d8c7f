/*
 * Decides whether an MP4 is whole by walking its top-level boxes, then those of its one moov, and
 * gives the first problem found as a not_whole error with its reason. The file and in-memory entry
 * points only supply a reader to check_mp4. The movie header is read last, once a video track has
 * been found, and gives the length.
 */
#include "mp4/file_check.h"

#include <vector>

#include "mp4/tracks.h"

namespace marquill {

namespace {

Mp4Check not_whole(std::string why) {
  return {Error(make_error_code(Mp4Error::not_whole), std::move(why)), {}};
}

// A box's content whole, for the small boxes looked into; nothing when it is larger than that.
std::optional<std::vector<std::uint8_t>> small_content(const ReadAt& read_at, const Box& box) {
  constexpr std::uint64_t kLargest = 4096;
  // Tested before the buffer is made, since the size comes from the file and could ask for a huge
  // allocation.
  if (box.end - box.body > kLargest) return std::nullopt;
  std::vector<std::uint8_t> bytes(box.end - box.body);
  if (!read_at(box.body, bytes)) return std::nullopt;
  return bytes;
}

Mp4Check from_movie_header(const ReadAt& read_at, const Box& mvhd) {
  const auto content = small_content(read_at, mvhd);
  const auto header = content ? read_movie_header(*content) : std::nullopt;
  if (!header) return not_whole("the mvhd box is damaged");
  // An unknown duration is no problem: the file still counts as whole, only without a length.
  // Otherwise 90000 units at a timescale of 1000 give 90 seconds.
  if (!header->duration) return {};
  return {{}, static_cast<double>(*header->duration) / static_cast<double>(header->timescale)};
}

// Whether the track is video: trak > mdia > hdlr. Nothing when its boxes do not fit inside it.
std::optional<bool> is_video_track(const ReadAt& read_at, const Box& trak) {
  bool video = false;
  const bool fits = walk_boxes(read_at, trak.body, trak.end, [&](const Box& mdia) {
    if (mdia.type != "mdia") return true;
    return walk_boxes(read_at, mdia.body, mdia.end, [&](const Box& hdlr) {
      if (hdlr.type != "hdlr") return true;
      const auto content = small_content(read_at, hdlr);
      video = content && is_video_handler(handler_of(*content));
      return !video;
    });
  });
  if (!fits) return std::nullopt;
  return video;
}

Mp4Check check_movie(const ReadAt& read_at, const Box& moov) {
  std::optional<Box> mvhd;
  bool video = false;
  // Needs its own flag, because walk_boxes gives true when the visitor stops it, so fits alone
  // would not show a damaged track.
  bool damaged = false;
  const bool fits = walk_boxes(read_at, moov.body, moov.end, [&](const Box& box) {
    if (box.type == "mvhd" && !mvhd) mvhd = box;
    // Tracks after the first video one are not looked into.
    if (box.type == "trak" && !video) {
      const auto is_video = is_video_track(read_at, box);
      damaged = !is_video;
      video = is_video.value_or(false);
    }
    return !damaged;
  });
  if (!fits || damaged) return not_whole("the moov box is damaged");
  if (!mvhd) return not_whole("no mvhd box");
  if (!video) return not_whole("no video track");
  return from_movie_header(read_at, *mvhd);
}

}  // namespace

Mp4Check check_mp4(std::uint64_t size, const ReadAt& read_at) {
  // A walk over no bytes succeeds, so without this an empty file would be reported as lacking an
  // ftyp box.
  if (size == 0) return not_whole("the file is empty");
  std::size_t file_types = 0, movies = 0, media = 0;
  std::optional<Box> moov;
  const bool fits = walk_boxes(read_at, 0, size, [&](const Box& box) {
    file_types += box.type == "ftyp";
    media += box.type == "mdat";
    // Keeps the first moov but goes on counting, so that a second one can be refused below.
    if (box.type == "moov" && movies++ == 0) moov = box;
    return true;
  });
  if (!fits) return not_whole("box sizes do not add up to the file's length");
  if (file_types == 0) return not_whole("no ftyp box");
  if (movies == 0) return not_whole("no moov box");
  if (movies > 1) return not_whole("more than one moov box");
  if (media == 0) return not_whole("no mdat box");
  return check_movie(read_at, *moov);
}

Mp4Check check_mp4_bytes(std::span<const std::uint8_t> bytes) {
  return check_mp4(bytes.size(), memory_reader(bytes));
}

Mp4Check check_mp4_file(const std::filesystem::path& file) {
  FileReader reader(file);
  if (!reader.opened()) return not_whole("the file could not be opened");
  Mp4Check result = check_mp4(reader.size(), reader.reader());
  // Replaces whatever the check found, since a failed read ends a walk early and would otherwise
  // be reported as wrong box sizes.
  if (reader.failed()) result = not_whole("the file could not be read");
  return result;
}

}  // namespace marquill
