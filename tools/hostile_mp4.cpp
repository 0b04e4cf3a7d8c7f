/*
 * Builds MP4 files in memory whose tables or box counts promise far more than the data behind
 * them. The work goes from the inside out: integers are appended big-endian to byte strings, a box
 * wraps finished content behind its size, and joined boxes become the content of a larger one. Box
 * sizes therefore match the bytes they enclose, and the false claims sit in the sample counts.
 * hostile_mp4_files runs one builder per case and pairs the result with its name.
 */
#include "hostile_mp4.h"

#include <string_view>

namespace marquill::clip {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the lowest bytes of value, the most significant first, and drops what lies above them:
// 320 in two bytes gives 01 40.
void put(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes box(std::string_view type, const Bytes& content) {
  Bytes out;
  // The size counts its own four bytes and the type's four, so an empty box says 8. Content must
  // stay under 2^32 - 8 bytes, as put would cut a larger size off.
  put(out, 8 + content.size(), 4);
  out.insert(out.end(), type.begin(), type.end());
  return out + content;
}

// A full box's version and flags, then its fields.
Bytes full(std::uint8_t version, std::uint32_t flags, const Bytes& fields) {
  Bytes out{version};
  put(out, flags, 3);
  return out + fields;
}

Bytes words(std::initializer_list<std::uint64_t> values) {
  Bytes out;
  for (const std::uint64_t value : values) put(out, value, 4);
  return out;
}

Bytes zeros(std::size_t count) {
  return Bytes(count, 0);
}

Bytes file_type() {
  return box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'});
}

Bytes movie_header() {
  return box("mvhd", full(0, 0, words({0, 0, 1000, 0}) + zeros(80)));
}

// An H.264 video track with a configuration but no parameter sets, and the sample tables given.
Bytes video_track(std::uint32_t id, const Bytes& tables) {
  Bytes visual = zeros(24);
  put(visual, 320, 2);
  put(visual, 240, 2);
  visual = visual + zeros(50);
  const Bytes avcc = box("avcC", Bytes{1, 0x42, 0, 0x1E, 0xFF, 0xE0, 0});
  const Bytes stsd = box("stsd", full(0, 0, words({1}) + box("avc1", visual + avcc)));
  const Bytes tkhd = box("tkhd", full(0, 3, words({0, 0, id, 0, 0}) + zeros(60)));
  const Bytes mdhd = box("mdhd", full(0, 0, words({0, 0, 1000, 0}) + zeros(4)));
  const Bytes hdlr = box("hdlr", full(0, 0, words({0}) + Bytes{'v', 'i', 'd', 'e'} + zeros(13)));
  return box("trak", tkhd + box("mdia", mdhd + hdlr + box("minf", box("stbl", stsd + tables))));
}

Bytes empty_tables() {
  return box("stts", full(0, 0, words({0}))) + box("stsc", full(0, 0, words({0}))) +
         box("stsz", full(0, 0, words({0, 0}))) + box("stco", full(0, 0, words({0})));
}

Bytes track_defaults(std::uint32_t id, std::uint32_t size) {
  return box("trex", full(0, 0, words({id, 1, 1, size, 0})));
}

// A fragmented file of one video track without samples, and a fragment whose run claims 2^32-1
// samples for another track.
Bytes claiming_fragment(std::uint32_t run_flags, std::uint32_t default_size) {
  const Bytes moov =
      box("moov", movie_header() + video_track(1, empty_tables()) +
                      box("mvex", track_defaults(1, 0) + track_defaults(2, default_size)));
  const Bytes tfhd = box("tfhd", full(0, 0x020000, words({2})));
  // Without flags the run has no per-sample fields, so the sizes come from the track's defaults:
  // 2^32-1 samples of 1000 bytes claim about 4.3 TB. With duration and size flagged, each sample
  // would need 8 bytes here, yet the box ends after the count.
  const Bytes trun = box("trun", full(0, run_flags, words({0xFFFFFFFF})));
  const Bytes moof = box("moof", box("mfhd", full(0, 0, words({1}))) + box("traf", tfhd + trun));
  return file_type() + moov + moof + box("mdat", zeros(64));
}

// A video track whose tables claim 2^32-1 samples of one byte, all in one chunk at the file's
// start.
Bytes claiming_tables() {
  // One fixed sample size spares the size table its per-sample entries, and a single chunk entry
  // covers the full count, so a few words describe almost 4 GiB.
  const Bytes tables =
      box("stts", full(0, 0, words({0}))) + box("stsc", full(0, 0, words({1, 1, 0xFFFFFFFF, 1}))) +
      box("stsz", full(0, 0, words({1, 0xFFFFFFFF}))) + box("stco", full(0, 0, words({1, 0})));
  return file_type() + box("moov", movie_header() + video_track(1, tables)) +
         box("mdat", zeros(64));
}

Bytes movie_of_empty_boxes(std::size_t count) {
  Bytes content = movie_header();
  content.reserve(content.size() + 8 * count);
  for (std::size_t i = 0; i < count; ++i) {
    content.insert(content.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  }
  return file_type() + box("moov", content) + box("mdat", zeros(16));
}

// The same boxes before a video track, so that every look for a box of the movie passes them.
Bytes track_after_empty_boxes(std::size_t count) {
  Bytes content = movie_header();
  content.reserve(content.size() + 8 * count + 1024);
  for (std::size_t i = 0; i < count; ++i) {
    content.insert(content.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  }
  return file_type() + box("moov", content + video_track(1, empty_tables())) +
         box("mdat", zeros(16));
}

Bytes many_tracks(std::size_t count) {
  Bytes content = movie_header();
  for (std::size_t i = 0; i < count; ++i) {
    // Track ids start at 1, as 0 is not a valid id in MP4.
    const Bytes track = video_track(static_cast<std::uint32_t>(i + 1), empty_tables());
    content.insert(content.end(), track.begin(), track.end());
  }
  return file_type() + box("moov", content) + box("mdat", zeros(16));
}

}  // namespace

// empty_boxes sizes two of the files, and the whole list is in memory at once: at 16.7 million,
// each of the two holds about 128 MiB.
std::vector<HostileFile> hostile_mp4_files(std::size_t empty_boxes) {
  constexpr std::uint32_t kSampleDurationAndSize = 0x300;
  return {
      {"run_of_empty_samples", claiming_fragment(0, 0)},
      {"run_beyond_its_box", claiming_fragment(kSampleDurationAndSize, 0)},
      {"run_beyond_the_file", claiming_fragment(0, 1000)},
      {"tables_beyond_the_file", claiming_tables()},
      {"movie_of_empty_boxes", movie_of_empty_boxes(empty_boxes)},
      {"track_after_empty_boxes", track_after_empty_boxes(empty_boxes)},
      {"hundreds_of_tracks", many_tracks(300)},
  };
}

}  // namespace marquill::clip
