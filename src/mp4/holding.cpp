#include "mp4/holding.h"

#include <algorithm>

#include "platform/interrupt.h"

namespace marquill {

namespace {

std::uint64_t field(Bytes table, std::size_t at) {
  return big_endian(table.subspan(at, 4));
}

std::uint64_t sample_size(const SampleTables& t, std::uint64_t i) {
  if (t.uniform_size != 0) return t.uniform_size;
  if (t.size_bits == 32) return big_endian(t.sizes.subspan(4 * i, 4));
  if (t.size_bits == 16) return big_endian(t.sizes.subspan(2 * i, 2));
  if (t.size_bits == 8) return t.sizes[i];
  const std::uint8_t pair = t.sizes[i / 2];
  return i % 2 == 0 ? pair >> 4 : pair & 0x0F;
}

// How many of a chunk's samples, from its first, lie whole inside the file. A uniform size is
// divided rather than counted, so that no count in the tables sets how long this takes; the
// sizes table holds an entry for every other sample, which bounds the loop.
std::uint64_t samples_inside(const SampleTables& t, std::uint64_t offset, std::uint64_t first,
                             std::uint64_t count, std::uint64_t file_size) {
  if (offset >= file_size) return 0;
  if (t.uniform_size != 0) return std::min(count, (file_size - offset) / t.uniform_size);
  std::uint64_t inside = 0;
  for (; inside < count && first + inside < t.sample_count; ++inside) {
    const std::uint64_t size = sample_size(t, first + inside);
    if (size > file_size - offset) break;
    offset += size;
  }
  return inside;
}

// The media time of a track's samples that lie whole inside the file, taken from stts in runs
// (0 without stts); cut is set when a sample lies past the file's end.
std::uint64_t table_time_held(const SampleTables& t, std::uint64_t file_size, bool& cut) {
  const std::size_t chunks = t.chunk_offsets.size() / t.offset_bytes;
  const std::size_t runs = t.chunks_to_samples.size() / 12;
  const std::size_t entries = t.times.size() / 8;
  std::size_t run = 0, entry = 0;
  std::uint64_t left = entries > 0 ? field(t.times, 0) : 0;
  std::uint64_t held = 0, first = 0;
  for (std::size_t chunk = 0; chunk < chunks && runs > 0 && entry < entries; ++chunk) {
    if (stop_reason()) return held;
    while (run + 1 < runs && field(t.chunks_to_samples, 12 * (run + 1)) <= chunk + 1) ++run;
    const std::uint64_t count =
        std::min<std::uint64_t>(field(t.chunks_to_samples, 12 * run + 4),
                                t.sample_count - std::min<std::uint64_t>(first, t.sample_count));
    const std::uint64_t offset =
        big_endian(t.chunk_offsets.subspan(chunk * t.offset_bytes, t.offset_bytes));
    std::uint64_t inside = samples_inside(t, offset, first, count, file_size);
    cut = cut || inside < count;
    first += count;
    // The stts runs are taken a run at a time, so a count there sets no loop's length.
    for (std::uint64_t n = count; n > 0 && entry < entries;) {
      const std::uint64_t taken = std::min(n, left);
      const std::uint64_t held_now = std::min(taken, inside);
      held += held_now * field(t.times, 8 * entry + 4);
      inside -= held_now;
      n -= taken;
      left -= taken;
      while (left == 0 && ++entry < entries) left = field(t.times, 8 * entry);
    }
  }
  return held;
}

// Whether the top-level boxes end with one that runs past the file's end. Bytes after the last
// whole box that do not start a box, such as padding, are no sign of a cut.
bool last_box_cut(const MediaFile& file) {
  std::uint64_t next = 0;
  walk_boxes(file.read_at, 0, file.size, [&](const Box& box) {
    next = box.end;
    return true;
  });
  const auto box = box_at(file.read_at, next, file.size);
  return box && box->end > file.size;
}

}  // namespace

Holding held_by_file(const MediaFile& file, Bytes moov, const std::vector<Track>& tracks) {
  Holding holding;
  holding.cut_short = last_box_cut(file);
  const Fragments fragments = child(moov, "mvex") ? fragment_totals(file, moov) : Fragments{};
  for (const Track& track : tracks) {
    std::uint64_t held = 0;
    if (track.tables) held = table_time_held(*track.tables, file.size, holding.cut_short);
    for (const FragmentTotals& totals : fragments.tracks) {
      if (totals.track_id == track.id) held += totals.duration;
    }
    if (held == 0 || track.timescale == 0) continue;
    const double seconds = static_cast<double>(held) / static_cast<double>(track.timescale);
    holding.seconds = std::max(holding.seconds.value_or(0), seconds);
  }
  // Tables whose samples all lie past the file's end hold nothing of the recording.
  if (holding.cut_short && !holding.seconds) holding.seconds = 0;
  return holding;
}

}  // namespace marquill
