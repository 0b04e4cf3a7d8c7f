#include "mp4/samples.h"

#include <algorithm>
#include <array>
#include <bit>

#include "platform/interrupt.h"

namespace marquill {

namespace {

// tfhd flags
constexpr std::uint64_t kBaseDataOffset = 0x01;
constexpr std::uint64_t kDescriptionIndex = 0x02;
constexpr std::uint64_t kDefaultDuration = 0x08;
constexpr std::uint64_t kDefaultSize = 0x10;
constexpr std::uint64_t kDefaultFlags = 0x20;
constexpr std::uint64_t kDefaultBaseIsMoof = 0x020000;
// trun flags
constexpr std::uint64_t kDataOffset = 0x01;
constexpr std::uint64_t kFirstSampleFlags = 0x04;
constexpr std::uint64_t kSampleDuration = 0x100;
constexpr std::uint64_t kSampleSize = 0x200;
constexpr std::uint64_t kPerSampleFields = 0xF00;

// What a movie's mvex > trex gives a track's fragments when their own boxes say nothing.
struct TrackDefaults {
  std::uint32_t track_id = 0;
  std::uint64_t duration = 0;
  std::uint64_t size = 0;
};

// Read once for the whole walk; no more entries than there can be tracks.
std::vector<TrackDefaults> fragment_defaults(Bytes moov) {
  std::vector<TrackDefaults> found;
  const auto mvex = child(moov, "mvex");
  if (!mvex) return found;
  ChildWalk walk(*mvex);
  while (const auto c = walk.next()) {
    if (c->type != "trex" || found.size() == kMostTracks) continue;
    Fields f = full_box(c->body).second;
    TrackDefaults defaults;
    defaults.track_id = static_cast<std::uint32_t>(f.take(4));
    f.skip(4);
    defaults.duration = f.take(4);
    defaults.size = f.take(4);
    if (f.ok) found.push_back(defaults);
  }
  return found;
}

TrackDefaults defaults_of(const std::vector<TrackDefaults>& all, std::uint32_t track_id) {
  const auto found = std::find_if(all.begin(), all.end(),
                                  [&](const TrackDefaults& d) { return d.track_id == track_id; });
  return found == all.end() ? TrackDefaults{track_id} : *found;
}

// One trun box, checked: its entries lie in its body and its samples in the file.
struct SampleRun {
  std::uint32_t track_id = 0;
  std::uint64_t count = 0;
  std::uint64_t flags = 0;
  std::uint64_t offset = 0;  // of its first sample
  std::uint64_t bytes = 0;   // of all its samples
  Bytes entries;
  std::size_t entry_size = 0;
  TrackDefaults defaults;
  std::uint64_t decode_time = 0;  // of its fragment's first sample, as tfdt gives it
  bool encrypted = false;         // its fragment carries sample encryption

  // A field of the sample's entry, in the order duration, size, flags, composition offset.
  std::uint64_t entry_field(std::uint64_t sample, std::uint64_t flag) const {
    const auto before =
        static_cast<std::size_t>(std::popcount(flags & kPerSampleFields & (flag - 1)));
    return big_endian(entries.subspan(sample * entry_size + 4 * before, 4));
  }
  std::uint64_t size_of(std::uint64_t sample) const {
    return (flags & kSampleSize) ? entry_field(sample, kSampleSize) : defaults.size;
  }
  std::uint64_t total_duration() const {
    if (!(flags & kSampleDuration)) return count * defaults.duration;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) total += entry_field(i, kSampleDuration);
    return total;
  }
};

// The run's samples' total size, when they can lie in a file of that size.
std::optional<std::uint64_t> run_bytes(const SampleRun& run, std::uint64_t file_size) {
  if (!(run.flags & kSampleSize)) {
    if (run.defaults.size != 0 && run.count > file_size / run.defaults.size) return std::nullopt;
    return run.count * run.defaults.size;
  }
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < run.count; ++i) {
    total += run.size_of(i);
    if (total > file_size) return std::nullopt;
  }
  return total;
}

using RunSink = std::function<bool(const SampleRun&)>;

// The runs of one traf box. Its samples start at the base-data-offset it gives, at the moof's
// start when it says its base is the moof, and otherwise where the data of the traf before it
// in the same moof ended (the moof's start for the first).
WalkEnd walk_traf(const MediaFile& file, const std::vector<TrackDefaults>& defaults, Bytes traf,
                  std::uint64_t moof_start, std::uint64_t& data_end, const RunSink& on_run) {
  const auto tfhd = child(traf, "tfhd");
  if (!tfhd || tfhd->size() < 8) return WalkEnd::damaged;
  const std::uint64_t flags = big_endian(tfhd->subspan(1, 3));
  Fields h = full_box(*tfhd).second;
  SampleRun run;
  run.track_id = static_cast<std::uint32_t>(h.take(4));
  run.defaults = defaults_of(defaults, run.track_id);
  std::uint64_t base = data_end;
  if (flags & kBaseDataOffset) {
    base = h.take(8);
  } else if (flags & kDefaultBaseIsMoof) {
    base = moof_start;
  }
  if (flags & kDescriptionIndex) h.skip(4);
  if (flags & kDefaultDuration) run.defaults.duration = h.take(4);
  if (flags & kDefaultSize) run.defaults.size = h.take(4);
  if (flags & kDefaultFlags) h.skip(4);
  if (!h.ok) return WalkEnd::damaged;
  if (const auto tfdt = child(traf, "tfdt")) {
    auto [version, t] = full_box(*tfdt);
    run.decode_time = t.take(version == 1 ? 8 : 4);
  }
  run.encrypted = child(traf, "senc").has_value();
  // A run without a data offset follows the one before it.
  std::uint64_t next = base;
  ChildWalk walk(traf);
  while (const auto trun = walk.next()) {
    if (trun->type != "trun") continue;
    if (stop_reason()) return WalkEnd::interrupted;
    if (trun->body.size() < 4) return WalkEnd::damaged;
    run.flags = big_endian(trun->body.subspan(1, 3));
    Fields r = full_box(trun->body).second;
    run.count = r.take(4);
    run.offset = next;
    if (run.flags & kDataOffset) {
      const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.take(4)));
      if (offset < 0 && base < static_cast<std::uint64_t>(-static_cast<std::int64_t>(offset))) {
        return WalkEnd::damaged;
      }
      run.offset = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
    }
    if (run.flags & kFirstSampleFlags) r.skip(4);
    run.entry_size = 4 * static_cast<std::size_t>(std::popcount(run.flags & kPerSampleFields));
    if (!r.ok) return WalkEnd::damaged;
    const Bytes rest = trun->body.subspan(r.at);
    if (run.entry_size != 0 && rest.size() / run.entry_size < run.count) return WalkEnd::damaged;
    run.entries = rest.first(static_cast<std::size_t>(run.count * run.entry_size));
    const auto bytes = run_bytes(run, file.size);
    if (!bytes || run.offset > file.size || *bytes > file.size - run.offset) {
      return WalkEnd::damaged;
    }
    run.bytes = *bytes;
    if (on_run(run)) return WalkEnd::done;
    next = run.offset + run.bytes;
  }
  data_end = next;
  return WalkEnd::whole;
}

// Every run of the movie fragments, in file order.
WalkEnd walk_fragments(const MediaFile& file, Bytes moov, const RunSink& on_run) {
  const std::vector<TrackDefaults> defaults = fragment_defaults(moov);
  std::vector<std::uint8_t> moof;
  WalkEnd end = WalkEnd::whole;
  walk_boxes(file.read_at, 0, file.size, [&](const Box& box) {
    if (box.type != "moof") return true;
    if (box.end - box.body > kMaxFragmentBoxBytes) {
      end = WalkEnd::damaged;
      return false;
    }
    moof.resize(box.end - box.body);
    if (!file.read_at(box.body, moof)) {
      end = WalkEnd::damaged;
      return false;
    }
    std::uint64_t data_end = box.start;
    ChildWalk walk(moof);
    while (const auto traf = walk.next()) {
      if (traf->type != "traf") continue;
      end = walk_traf(file, defaults, traf->body, box.start, data_end, on_run);
      if (end != WalkEnd::whole) return false;
    }
    return true;
  });
  // A top-level box cut by the file's end ends the walk as the end of the file would.
  if (stop_reason()) return WalkEnd::interrupted;
  return end;
}

// Splits samples into their length-prefixed NAL units and reads the SEI units whole. The
// samples of a file do not overlap, so together they hold no more bytes than the file: a table
// that claims more is not followed past that.
struct SampleReader {
  const MediaFile& file;
  VideoCodec codec;
  std::size_t length_size;
  const std::function<bool(Bytes)>& on_unit;
  std::uint64_t budget;
  std::size_t samples = 0;
  std::vector<std::uint8_t> unit{};

  // The walk's end, or nothing to go on.
  std::optional<WalkEnd> read(std::uint64_t offset, std::uint64_t size) {
    if (stop_reason()) return WalkEnd::interrupted;
    if (budget < std::max<std::uint64_t>(size, 1)) return WalkEnd::damaged;
    budget -= std::max<std::uint64_t>(size, 1);
    ++samples;
    if (offset > file.size || size > file.size - offset) return WalkEnd::damaged;
    const std::uint64_t end = offset + size;
    const std::size_t header_bytes = nal_header_bytes(codec);
    std::array<std::uint8_t, 6> head{};
    for (std::uint64_t at = offset; end - at >= length_size + header_bytes;) {
      const std::span<std::uint8_t> prefix(head.data(), length_size + header_bytes);
      if (!file.read_at(at, prefix)) return WalkEnd::damaged;
      const std::uint64_t length = big_endian(prefix.first(length_size));
      at += length_size;
      if (length > end - at) return std::nullopt;
      if (length <= kMaxSeiUnitBytes && is_sei_unit(codec, prefix.subspan(length_size))) {
        unit.resize(length);
        if (!file.read_at(at, unit)) return WalkEnd::damaged;
        if (on_unit(unit)) return WalkEnd::done;
      }
      at += length;
    }
    return std::nullopt;
  }
};

std::uint64_t sample_size(const SampleTables& tables, std::uint32_t i) {
  if (tables.uniform_size != 0) return tables.uniform_size;
  if (tables.size_bits == 32) return big_endian(tables.sizes.subspan(4ull * i, 4));
  if (tables.size_bits == 16) return big_endian(tables.sizes.subspan(2ull * i, 2));
  if (tables.size_bits == 8) return tables.sizes[i];
  const std::uint8_t pair = tables.sizes[i / 2];
  return i % 2 == 0 ? pair >> 4 : pair & 0x0F;
}

std::optional<WalkEnd> walk_tables(SampleReader& reader, const SampleTables& tables) {
  const std::size_t chunk_count = tables.chunk_offsets.size() / tables.offset_bytes;
  const std::size_t runs = tables.chunks_to_samples.size() / 12;
  std::size_t run = 0;
  std::uint32_t sample = 0;
  const auto run_field = [&](std::size_t r, std::size_t field) {
    return big_endian(tables.chunks_to_samples.subspan(12 * r + 4 * field, 4));
  };
  for (std::size_t chunk = 0; chunk < chunk_count && sample < tables.sample_count; ++chunk) {
    while (run + 1 < runs && run_field(run + 1, 0) <= chunk + 1) ++run;
    if (runs == 0 || run_field(run, 0) > chunk + 1) return WalkEnd::damaged;
    std::uint64_t offset =
        big_endian(tables.chunk_offsets.subspan(chunk * tables.offset_bytes, tables.offset_bytes));
    const std::uint64_t in_chunk = run_field(run, 1);
    for (std::uint64_t k = 0; k < in_chunk && sample < tables.sample_count; ++k, ++sample) {
      const std::uint64_t size = sample_size(tables, sample);
      if (const auto end = reader.read(offset, size)) return end;
      offset += size;
    }
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t table_bytes(const SampleTables& tables) {
  if (tables.uniform_size != 0) return std::uint64_t{tables.uniform_size} * tables.sample_count;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < tables.sample_count; ++i) total += sample_size(tables, i);
  return total;
}

Fragments fragment_totals(const MediaFile& file, Bytes moov) {
  Fragments fragments;
  fragments.end = walk_fragments(file, moov, [&](const SampleRun& run) {
    auto totals = std::find_if(fragments.tracks.begin(), fragments.tracks.end(),
                               [&](const FragmentTotals& t) { return t.track_id == run.track_id; });
    if (totals == fragments.tracks.end()) {
      if (fragments.tracks.size() == kMostTracks) return false;
      totals = fragments.tracks.insert(
          totals, FragmentTotals{.track_id = run.track_id, .first_decode_time = run.decode_time});
    }
    totals->encrypted = totals->encrypted || run.encrypted;
    totals->samples += run.count;
    totals->bytes += run.bytes;
    totals->duration =
        std::min(totals->duration, UINT64_MAX - run.total_duration()) + run.total_duration();
    return false;
  });
  return fragments;
}

SeiWalk walk_sei_units(const MediaFile& file, Bytes moov, const Track& track, VideoCodec codec,
                       std::size_t length_size, const std::function<bool(Bytes)>& on_unit) {
  SampleReader reader{file, codec, length_size, on_unit, file.size};
  std::optional<WalkEnd> end;
  if (track.tables) end = walk_tables(reader, *track.tables);
  if (!end) {
    std::optional<WalkEnd> sample_end;
    const WalkEnd fragments_end = walk_fragments(file, moov, [&](const SampleRun& run) {
      if (run.track_id != track.id) return false;
      std::uint64_t offset = run.offset;
      // Empty samples hold no NAL units, however many a run claims.
      for (std::uint64_t i = 0; i < run.count && run.bytes > 0 && !sample_end; ++i) {
        const std::uint64_t size = run.size_of(i);
        sample_end = reader.read(offset, size);
        offset += size;
      }
      return sample_end.has_value();
    });
    end = sample_end.value_or(fragments_end);
  }
  return {*end, reader.samples};
}

}  // namespace marquill
