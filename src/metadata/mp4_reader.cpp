#include "metadata/mp4_reader.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "metadata/mp4_tracks.h"
#include "metadata/picture_format.h"

namespace marquill {

namespace {

// The state of one walk over the video track's samples.
struct SampleWalk {
  std::uint64_t file_size;
  const ReadAt& read_at;
  VideoCodec codec;
  std::size_t length_size;
  SeiScan found;
  std::size_t samples = 0;
  bool cut = false;  // a sample lay outside the file

  bool done() const { return found.record || cut || samples >= kMaxSamplesWithoutRecord; }
};

bool is_sei(VideoCodec codec, std::uint8_t header) {
  if (codec == VideoCodec::h264) return (header & 0x1F) == 6;
  const unsigned type = (header >> 1) & 0x3F;
  return type == 39 || type == 40;
}

void look_at_unit(SampleWalk& walk, Bytes unit) {
  if (!walk.found.record) walk.found = scan_sei_in_nal_unit(unit, walk.codec);
}

// Splits one sample into its length-prefixed NAL units; only SEI units are read whole.
void scan_sample(SampleWalk& walk, std::uint64_t offset, std::uint64_t size) {
  ++walk.samples;
  if (offset > walk.file_size || size > walk.file_size - offset) {
    walk.cut = true;
    return;
  }
  const std::uint64_t end = offset + size;
  std::array<std::uint8_t, 5> prefix{};
  std::vector<std::uint8_t> unit;
  for (std::uint64_t at = offset; end - at > walk.length_size && !walk.found.record;) {
    const std::span<std::uint8_t> head(prefix.data(), walk.length_size + 1);
    if (!walk.read_at(at, head)) {
      walk.cut = true;
      return;
    }
    const std::uint64_t length = big_endian(head.first(walk.length_size));
    at += walk.length_size;
    if (length > end - at) return;
    if (length > 0 && length <= kMaxSeiUnitBytes && is_sei(walk.codec, head.back())) {
      unit.resize(length);
      if (!walk.read_at(at, unit)) {
        walk.cut = true;
        return;
      }
      look_at_unit(walk, unit);
    }
    at += length;
  }
}

// The parameter sets and any SEI stored with them in the codec configuration, and the size of
// the length prefix of the NAL units in samples; nothing when the configuration is damaged.
std::optional<std::size_t> scan_config(SampleWalk& walk, Bytes config) {
  Fields f{config};
  std::size_t length_size = 0;
  const auto unit = [&] {
    const Bytes nal = f.take_bytes(f.take(2));
    if (f.ok) look_at_unit(walk, nal);
  };
  if (walk.codec == VideoCodec::h264) {
    f.skip(4);
    length_size = (f.take(1) & 0x03) + 1;
    const auto sps = f.take(1) & 0x1F;
    for (std::uint64_t i = 0; i < sps && f.ok; ++i) unit();
    const auto pps = f.take(1);
    for (std::uint64_t i = 0; i < pps && f.ok; ++i) unit();
  } else {
    f.skip(21);
    length_size = (f.take(1) & 0x03) + 1;
    const auto arrays = f.take(1);
    for (std::uint64_t a = 0; a < arrays && f.ok; ++a) {
      f.skip(1);
      const auto units = f.take(2);
      for (std::uint64_t i = 0; i < units && f.ok; ++i) unit();
    }
  }
  if (!f.ok || length_size == 3) return std::nullopt;
  return length_size;
}

std::uint64_t sample_size(const SampleTables& tables, std::uint32_t i) {
  if (tables.uniform_size != 0) return tables.uniform_size;
  if (tables.size_bits == 32) return big_endian(tables.sizes.subspan(4ull * i, 4));
  if (tables.size_bits == 16) return big_endian(tables.sizes.subspan(2ull * i, 2));
  if (tables.size_bits == 8) return tables.sizes[i];
  const std::uint8_t pair = tables.sizes[i / 2];
  return i % 2 == 0 ? pair >> 4 : pair & 0x0F;
}

void walk_tables(SampleWalk& walk, const SampleTables& tables) {
  const std::size_t chunk_count = tables.chunk_offsets.size() / tables.offset_bytes;
  const std::size_t runs = tables.chunks_to_samples.size() / 12;
  std::size_t run = 0;
  std::uint32_t sample = 0;
  const auto run_field = [&](std::size_t r, std::size_t field) {
    return big_endian(tables.chunks_to_samples.subspan(12 * r + 4 * field, 4));
  };
  for (std::size_t chunk = 0; chunk < chunk_count && sample < tables.sample_count; ++chunk) {
    while (run + 1 < runs && run_field(run + 1, 0) <= chunk + 1) ++run;
    if (runs == 0 || run_field(run, 0) > chunk + 1) return;
    std::uint64_t offset =
        big_endian(tables.chunk_offsets.subspan(chunk * tables.offset_bytes, tables.offset_bytes));
    const std::uint64_t in_chunk = run_field(run, 1);
    for (std::uint64_t k = 0; k < in_chunk && sample < tables.sample_count; ++k, ++sample) {
      if (walk.done()) return;
      const std::uint64_t size = sample_size(tables, sample);
      scan_sample(walk, offset, size);
      offset += size;
    }
  }
}

struct FragmentSample {
  std::uint32_t track_id = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t duration = 0;
};

// Called for each sample of the fragments in file order; false stops the walk.
using FragmentSink = std::function<bool(const FragmentSample&)>;

struct TrackDefaults {
  std::uint64_t duration = 0;
  std::uint64_t size = 0;
};

// A track's defaults for its fragments, from the movie's mvex > trex.
TrackDefaults trex_defaults(Bytes moov, std::uint32_t track_id) {
  const auto mvex = child(moov, "mvex");
  if (!mvex) return {};
  for (const Child& c : children(*mvex)) {
    if (c.type != "trex") continue;
    Fields f = full_box(c.body).second;
    if (f.take(4) != track_id) continue;
    f.skip(4);
    const std::uint64_t duration = f.take(4);
    const std::uint64_t size = f.take(4);
    return {duration, size};
  }
  return {};
}

bool walk_traf(Bytes moov, Bytes traf, std::uint64_t moof_start, const FragmentSink& sink) {
  const auto tfhd = child(traf, "tfhd");
  if (!tfhd || tfhd->size() < 4) return true;
  Fields h = full_box(*tfhd).second;
  const std::uint64_t flags = big_endian(tfhd->subspan(1, 3));
  FragmentSample sample;
  sample.track_id = static_cast<std::uint32_t>(h.take(4));
  TrackDefaults defaults = trex_defaults(moov, sample.track_id);
  std::uint64_t base = moof_start;
  if (flags & 0x01) base = h.take(8);
  if (flags & 0x02) h.skip(4);
  if (flags & 0x08) defaults.duration = h.take(4);
  if (flags & 0x10) defaults.size = h.take(4);
  if (!h.ok) return true;
  sample.offset = base;
  for (const Child& c : children(traf)) {
    if (c.type != "trun" || c.body.size() < 8) continue;
    const std::uint64_t run_flags = big_endian(c.body.subspan(1, 3));
    Fields r{c.body};
    r.skip(4);
    const std::uint64_t count = r.take(4);
    if (run_flags & 0x01) {
      // A signed offset from the base.
      const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.take(4)));
      sample.offset = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
    }
    if (run_flags & 0x04) r.skip(4);
    for (std::uint64_t i = 0; i < count; ++i) {
      sample.duration = (run_flags & 0x100) ? r.take(4) : defaults.duration;
      sample.size = (run_flags & 0x200) ? r.take(4) : defaults.size;
      if (run_flags & 0x400) r.skip(4);
      if (run_flags & 0x800) r.skip(4);
      if (!r.ok) return true;
      if (!sink(sample)) return false;
      sample.offset += sample.size;
    }
  }
  return true;
}

// Movie fragments hold the samples that the movie box's tables do not, in the file's order.
void walk_fragments(std::uint64_t file_size, const ReadAt& read_at, Bytes moov,
                    const FragmentSink& sink) {
  std::vector<std::uint8_t> moof;
  std::size_t boxes = 0;
  for (std::uint64_t at = 0; at < file_size && ++boxes <= kMaxTopLevelBoxes;) {
    const auto box = box_at(read_at, at, file_size);
    if (!box || box->end > file_size) return;
    if (box->type == "moof") {
      if (box->end - box->body > kMaxMovieBoxBytes) return;
      moof.resize(box->end - box->body);
      if (!read_at(box->body, moof)) return;
      for (const Child& c : children(moof)) {
        if (c.type == "traf" && !walk_traf(moov, c.body, box->start, sink)) return;
      }
    }
    at = box->end;
  }
}

// A fragmented file whose movie box leaves its length open lasts as long as its longest track's
// fragments.
std::optional<double> fragments_duration(std::uint64_t file_size, const ReadAt& read_at, Bytes moov,
                                         const std::vector<Track>& tracks) {
  std::vector<std::uint64_t> totals(tracks.size());
  walk_fragments(file_size, read_at, moov, [&](const FragmentSample& sample) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i].id == sample.track_id) totals[i] += sample.duration;
    }
    return true;
  });
  std::optional<double> longest;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (totals[i] == 0 || tracks[i].timescale == 0) continue;
    const double seconds = static_cast<double>(totals[i]) / tracks[i].timescale;
    longest = std::max(longest.value_or(0), seconds);
  }
  return longest;
}

// How many of a chunk's samples, from its first, lie whole inside the file. first: the chunk's
// first sample. A uniform size is divided rather than counted, so that no count in the tables
// sets how long this takes.
std::uint64_t samples_inside(const SampleTables& t, std::uint64_t offset, std::uint64_t first,
                             std::uint64_t count, std::uint64_t file_size) {
  if (offset >= file_size) return 0;
  if (t.uniform_size != 0) return std::min(count, (file_size - offset) / t.uniform_size);
  std::uint64_t inside = 0;
  for (; inside < count && first + inside < t.sample_count; ++inside) {
    const std::uint64_t size = sample_size(t, static_cast<std::uint32_t>(first + inside));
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
  const auto field = [](Bytes table, std::size_t at) { return big_endian(table.subspan(at, 4)); };
  std::size_t run = 0, entry = 0;
  std::uint64_t left = entries > 0 ? field(t.times, 0) : 0;
  std::uint64_t held = 0, first = 0;
  for (std::size_t chunk = 0; chunk < chunks && runs > 0 && entry < entries; ++chunk) {
    while (run + 1 < runs && field(t.chunks_to_samples, 12 * (run + 1)) <= chunk + 1) ++run;
    const std::uint64_t count =
        std::min<std::uint64_t>(field(t.chunks_to_samples, 12 * run + 4),
                                t.sample_count - std::min<std::uint64_t>(first, t.sample_count));
    const std::uint64_t offset =
        big_endian(t.chunk_offsets.subspan(chunk * t.offset_bytes, t.offset_bytes));
    std::uint64_t inside = samples_inside(t, offset, first, count, file_size);
    cut = cut || inside < count;
    first += count;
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

// How much of the recording the file holds, and whether it was cut off, as a recording whose
// copy has not finished is: its last top-level box runs past the file's end, or samples that its
// fragments list lie outside it.
void measure_held(std::uint64_t size, const ReadAt& read_at, Bytes moov,
                  const std::vector<Track>& tracks, SourceFacts& facts) {
  std::vector<std::uint64_t> held(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].tables) held[i] = table_time_held(*tracks[i].tables, size, facts.cut_short);
  }
  walk_fragments(size, read_at, moov, [&](const FragmentSample& sample) {
    const bool inside = sample.offset <= size && sample.size <= size - sample.offset;
    facts.cut_short = facts.cut_short || !inside;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (inside && tracks[i].id == sample.track_id) held[i] += sample.duration;
    }
    return true;
  });
  std::size_t boxes = 0;
  for (std::uint64_t at = 0; at < size && ++boxes <= kMaxTopLevelBoxes;) {
    const auto box = box_at(read_at, at, size);
    if (!box) break;
    facts.cut_short = facts.cut_short || box->end > size;
    at = box->end;
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (held[i] == 0 || tracks[i].timescale == 0) continue;
    const double seconds = static_cast<double>(held[i]) / tracks[i].timescale;
    facts.held_seconds = std::max(facts.held_seconds.value_or(0), seconds);
  }
}

std::optional<FrameSize> shown_size(const Track& video) {
  if (video.width == 0 || video.height == 0) return std::nullopt;
  const int width = static_cast<int>(video.width);
  const int height = static_cast<int>(video.height);
  return video.quarter_turn ? FrameSize{height, width} : FrameSize{width, height};
}

Mp4Reading outcome(Mp4Reading::Outcome kind, std::string detail) {
  Mp4Reading reading;
  reading.outcome = kind;
  reading.detail = std::move(detail);
  return reading;
}

bool starts_like_mp4(std::string_view type) {
  static constexpr std::array<std::string_view, 10> kFirstBoxes = {
      "ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid", "styp", "junk"};
  return std::find(kFirstBoxes.begin(), kFirstBoxes.end(), type) != kFirstBoxes.end();
}

// The one movie box among the top-level boxes; a box cut short by the file's end still counts up
// to there, as a recording that was cut off leaves its media data.
std::optional<Box> find_movie(std::uint64_t size, const ReadAt& read_at, std::string& problem) {
  std::optional<Box> movie;
  bool first = true;
  std::size_t boxes = 0;
  for (std::uint64_t at = 0; at < size && ++boxes <= kMaxTopLevelBoxes;) {
    const auto box = box_at(read_at, at, size);
    if (!box) break;
    if (first && !starts_like_mp4(box->type)) {
      problem = "not an MP4 or MOV file";
      return std::nullopt;
    }
    first = false;
    if (box->type == "moov") {
      if (movie) {
        problem = "more than one moov box";
        return std::nullopt;
      }
      movie = box;
    }
    at = box->end;
  }
  if (first) problem = "not an MP4 or MOV file";
  return movie;
}

}  // namespace

Mp4Reading read_mp4(std::uint64_t size, const ReadAt& read_at) {
  std::string problem;
  const auto moov_box = find_movie(size, read_at, problem);
  if (!problem.empty()) return outcome(Mp4Reading::Outcome::unreadable, problem);
  if (!moov_box) return outcome(Mp4Reading::Outcome::not_a_video, "no moov box");
  if (moov_box->end > size) return outcome(Mp4Reading::Outcome::unreadable, "the moov box is cut");
  if (moov_box->end - moov_box->body > kMaxMovieBoxBytes) {
    return outcome(Mp4Reading::Outcome::unreadable, "the moov box is too large to read");
  }
  std::vector<std::uint8_t> moov(moov_box->end - moov_box->body);
  if (!read_at(moov_box->body, moov)) {
    return outcome(Mp4Reading::Outcome::unreadable, "the moov box could not be read");
  }

  const std::vector<Track> tracks = read_tracks(moov);
  Mp4Reading reading;
  reading.facts.duration_seconds = movie_duration(moov);
  for (const Track& track : tracks) {
    if (track.handler == "vide") reading.facts.has_video = true;
    if (track.handler == "soun") reading.facts.audio_codecs.push_back(track.audio_codec);
  }
  if (!reading.facts.has_video) {
    reading.outcome = Mp4Reading::Outcome::not_a_video;
    reading.detail = "no video track";
    return reading;
  }
  const Track* video = encoded_video(tracks);
  if (!video) return outcome(Mp4Reading::Outcome::unreadable, "no video sample description");
  if (video->config.empty()) {
    return outcome(Mp4Reading::Outcome::unreadable,
                   "the video is " + video_codec_name(video->entry) + ", not H.264 or HEVC");
  }
  reading.facts.sample_format = configured_sample_format(video->entry, video->config);
  reading.facts.frame_size = shown_size(*video);
  if (!video->tables) {
    return outcome(Mp4Reading::Outcome::unreadable, "the video's sample tables are damaged");
  }
  const VideoCodec codec =
      video_codec_name(video->entry) == "h264" ? VideoCodec::h264 : VideoCodec::hevc;
  SampleWalk walk{size, read_at, codec, 0, {}, 0, false};
  const auto length_size = scan_config(walk, video->config);
  if (!length_size) {
    return outcome(Mp4Reading::Outcome::unreadable, "the video's codec configuration is damaged");
  }
  walk.length_size = *length_size;
  walk_tables(walk, *video->tables);
  if (!walk.done()) {
    walk_fragments(size, read_at, moov, [&](const FragmentSample& sample) {
      if (sample.track_id == video->id) scan_sample(walk, sample.offset, sample.size);
      return !walk.done();
    });
  }
  if (!reading.facts.duration_seconds) {
    reading.facts.duration_seconds = fragments_duration(size, read_at, moov, tracks);
  }
  measure_held(size, read_at, moov, tracks, reading.facts);

  reading.outcome = Mp4Reading::Outcome::read;
  reading.detail = std::string(codec == VideoCodec::h264 ? "H.264" : "HEVC") + " in " +
                   video->entry + ", track " + std::to_string(video->id);
  reading.record = walk.found.record;
  reading.payload_reading = walk.found.reading;
  reading.codec = codec;
  reading.samples_read = walk.samples;
  return reading;
}

Mp4Reading read_mp4_file(const std::filesystem::path& file) {
  FileReader reader(file);
  if (!reader.opened()) {
    return outcome(Mp4Reading::Outcome::unreadable, "the file could not be opened");
  }
  Mp4Reading reading = read_mp4(reader.size(), reader.reader());
  if (reader.failed())
    return outcome(Mp4Reading::Outcome::unreadable, "the file could not be read");
  return reading;
}

}  // namespace marquill