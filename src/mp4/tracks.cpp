#include "mp4/tracks.h"

#include <algorithm>
#include <array>
#include <utility>

namespace marquill {

namespace {

std::optional<SampleTables> sample_tables(Bytes stbl) {
  SampleTables tables;
  if (auto stsz = child(stbl, "stsz")) {
    Fields f = full_box(*stsz).second;
    tables.uniform_size = static_cast<std::uint32_t>(f.take(4));
    tables.sample_count = static_cast<std::uint32_t>(f.take(4));
    if (tables.uniform_size == 0) tables.sizes = f.take_bytes(4ull * tables.sample_count);
    if (!f.ok) return std::nullopt;
  } else if (auto stz2 = child(stbl, "stz2")) {
    Fields f = full_box(*stz2).second;
    f.skip(3);
    tables.size_bits = static_cast<unsigned>(f.take(1));
    tables.sample_count = static_cast<std::uint32_t>(f.take(4));
    if (tables.size_bits != 4 && tables.size_bits != 8 && tables.size_bits != 16) {
      return std::nullopt;
    }
    tables.sizes = f.take_bytes((std::uint64_t{tables.size_bits} * tables.sample_count + 7) / 8);
    if (!f.ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  const auto stsc = child(stbl, "stsc");
  if (!stsc) return std::nullopt;
  Fields f = full_box(*stsc).second;
  tables.chunks_to_samples = f.take_bytes(12ull * f.take(4));
  if (!f.ok) return std::nullopt;
  if (auto stco = child(stbl, "stco")) {
    Fields o = full_box(*stco).second;
    tables.chunk_offsets = o.take_bytes(4ull * o.take(4));
    if (!o.ok) return std::nullopt;
  } else if (auto co64 = child(stbl, "co64")) {
    Fields o = full_box(*co64).second;
    tables.chunk_offsets = o.take_bytes(8ull * o.take(4));
    tables.offset_bytes = 8;
    if (!o.ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (auto stts = child(stbl, "stts")) {
    Fields t = full_box(*stts).second;
    tables.times = t.take_bytes(8ull * t.take(4));
  }
  return tables;
}

// FFmpeg's name for an MPEG-4 audio object type, as the elementary stream descriptor gives it.
std::string esds_codec(Bytes esds) {
  Fields f = full_box(esds).second;
  // A descriptor's tag, then its length in up to four bytes of seven bits each.
  const auto descriptor = [&f](unsigned tag) {
    if (f.take(1) != tag) return false;
    for (int i = 0; i < 4 && (f.take(1) & 0x80); ++i) {
    }
    return f.ok;
  };
  if (!descriptor(0x03)) return "aac";
  f.skip(2);
  const auto es_flags = f.take(1);
  if (es_flags & 0x80) f.skip(2);
  if (es_flags & 0x40) f.skip(f.take(1));
  if (es_flags & 0x20) f.skip(2);
  if (!descriptor(0x04)) return "aac";
  switch (f.take(1)) {
    case 0x69:
    case 0x6B:
      return "mp3";
    case 0xA5:
      return "ac3";
    case 0xA6:
      return "eac3";
    case 0xA9:
      return "dts";
    case 0xDD:
      return "vorbis";
    default:
      return "aac";
  }
}

// FFmpeg's name for an audio sample description. One it has no name for here keeps its format,
// which no MP4 copy takes as it is, so the encode turns it into AAC.
std::string audio_codec(std::string_view format, Bytes entry) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kNames = {{
      {".mp3", "mp3"},
      {"ac-3", "ac3"},
      {"ec-3", "eac3"},
      {"alaw", "pcm_alaw"},
      {"ulaw", "pcm_mulaw"},
      {"Opus", "opus"},
      {"fLaC", "flac"},
      {"alac", "alac"},
      {"sowt", "pcm_s16le"},
      {"twos", "pcm_s16be"},
      {"samr", "amr_nb"},
      {"sawb", "amr_wb"},
      {"ima4", "adpcm_ima_qt"},
  }};
  if (format == "mp4a") {
    // Sound descriptions of version 1 and 2 are 16 and 36 bytes longer than version 0's 28.
    Fields f{entry};
    f.skip(8);
    const auto version = f.take(2);
    const std::size_t skip = 28 + (version == 1 ? 16 : version == 2 ? 36 : 0);
    if (entry.size() < skip) return "aac";
    const Bytes inner = entry.subspan(skip);
    if (auto esds = child(inner, "esds")) return esds_codec(*esds);
    if (auto esds = descend(inner, {"wave", "esds"})) return esds_codec(*esds);
    return "aac";
  }
  for (const auto& [fourcc, name] : kNames) {
    if (fourcc == format) return std::string(name);
  }
  return std::string(format);
}

void read_sample_description(Bytes stsd, Track& track) {
  Fields f = full_box(stsd).second;
  if (f.take(4) == 0) {
    track.empty_descriptions = f.ok;
    return;
  }
  const auto first = ChildWalk(stsd.subspan(std::min<std::size_t>(8, stsd.size()))).next();
  if (!first) return;
  const Child& entry = *first;
  track.entry = std::string_view(entry.type);
  if (track.handler == "soun") {
    track.audio_codec = audio_codec(entry.type, entry.body);
    // A sound description has 28 bytes of fixed fields before its boxes in its first version.
    track.encrypted =
        entry.type == "enca" || (entry.body.size() >= 28 && child(entry.body.subspan(28), "sinf"));
    return;
  }
  // A visual sample description has 78 bytes of fixed fields, the size among them, before its
  // boxes.
  constexpr std::size_t kVisualFields = 78;
  Fields v{entry.body};
  v.skip(24);
  track.width = v.take(2);
  track.height = v.take(2);
  track.encrypted = entry.type == "encv";
  if (!v.ok || entry.body.size() < kVisualFields) return;
  const Bytes inner = entry.body.subspan(kVisualFields);
  track.encrypted = track.encrypted || child(inner, "sinf").has_value();
  const auto codec = codec_of_entry(track.entry);
  if (!codec) return;
  if (auto found = child(inner, *codec == VideoCodec::h264 ? "avcC" : "hvcC")) {
    track.config = *found;
  }
}

// The media time where the first edit that shows media begins, how many edits show media, and
// how long the empty ones last: an edit of media time -1 is an empty one, which delays the
// track rather than skipping any of it.
void read_edits(Bytes elst, Track& track) {
  auto [version, f] = full_box(elst);
  const std::size_t field = version == 1 ? 8 : 4;
  const std::uint64_t empty = field == 4 ? 0xFFFFFFFFu : ~std::uint64_t{0};
  const std::uint64_t entries = f.take(4);
  // Each entry holds a duration, a media time and a rate; the loop ends where the box does.
  for (std::uint64_t i = 0; i < entries && f.ok; ++i) {
    const std::uint64_t duration = f.take(field);
    const std::uint64_t media_time = f.take(field);
    f.skip(4);
    if (!f.ok) break;
    if (media_time == empty) {
      track.empty_edits = std::min(track.empty_edits, UINT64_MAX - duration) + duration;
      continue;
    }
    if (track.media_edits++ == 0) track.edit_media_time = media_time;
  }
}

Track read_track(Bytes trak) {
  Track track;
  if (auto tkhd = child(trak, "tkhd")) {
    auto [version, f] = full_box(*tkhd);
    track.enabled = ((*tkhd).size() >= 4 && ((*tkhd)[3] & 0x01) != 0);
    f.skip(version == 1 ? 16 : 8);
    track.id = static_cast<std::uint32_t>(f.take(4));
    // Then a reserved word, the duration, 16 bytes of layer, group and volume, and the matrix
    // {a, b, u, c, d, v, x, y, w}, whose a and d are both 0 when the picture is shown turned a
    // quarter, flipped or not.
    f.skip(4 + (version == 1 ? 8 : 4) + 16);
    const std::uint64_t a = f.take(4);
    f.skip(12);
    const std::uint64_t d = f.take(4);
    track.quarter_turn = f.ok && a == 0 && d == 0;
  }
  const auto mdia = child(trak, "mdia");
  if (!mdia) return track;
  if (auto hdlr = child(*mdia, "hdlr")) track.handler = handler_of(*hdlr);
  if (auto mdhd = child(*mdia, "mdhd")) {
    auto [version, f] = full_box(*mdhd);
    f.skip(version == 1 ? 16 : 8);
    track.timescale = f.take(4);
    const std::uint64_t duration = f.take(version == 1 ? 8 : 4);
    const std::uint64_t unknown = version == 1 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    if (f.ok && duration != unknown) track.media_duration = duration;
  }
  if (auto elst = descend(trak, {"edts", "elst"})) read_edits(*elst, track);
  const auto stbl = descend(*mdia, {"minf", "stbl"});
  if (!stbl) return track;
  if (auto stsd = child(*stbl, "stsd")) read_sample_description(*stsd, track);
  track.tables = sample_tables(*stbl);
  return track;
}

}  // namespace

Expected<std::vector<std::uint8_t>> read_movie_essentials(const ReadAt& read_at, const Box& moov,
                                                          std::uint64_t most_bytes) {
  std::vector<std::uint8_t> kept;
  bool read = true, too_large = false;
  walk_boxes(read_at, moov.body, moov.end, [&](const Box& box) {
    if (box.type != "mvhd" && box.type != "trak" && box.type != "mvex" && box.type != "cmov") {
      return true;
    }
    const std::uint64_t content = box.end - box.body;
    too_large = content > most_bytes || 8 + content > most_bytes - kept.size();
    if (too_large) return false;
    // Written again with a header of 8 bytes, which fits any box of that size.
    const std::uint64_t size = 8 + content;
    for (int shift = 24; shift >= 0; shift -= 8) {
      kept.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    kept.insert(kept.end(), box.type.chars.begin(), box.type.chars.end());
    kept.resize(kept.size() + static_cast<std::size_t>(content));
    read = read_at(box.body, std::span(kept).last(static_cast<std::size_t>(content)));
    return read;
  });
  if (too_large)
    return Error(make_error_code(Mp4Error::unfollowed), "the moov box is too large to read");
  if (!read) return Error(make_error_code(Mp4Error::unfollowed), "the moov box could not be read");
  return kept;
}

std::optional<std::vector<Track>> read_tracks(Bytes moov) {
  std::vector<Track> tracks;
  ChildWalk walk(moov);
  while (const auto c = walk.next()) {
    if (c->type != "trak") continue;
    if (tracks.size() == kMostTracks) return std::nullopt;
    tracks.push_back(read_track(c->body));
  }
  return tracks;
}

std::string handler_of(Bytes hdlr) {
  Fields f = full_box(hdlr).second;
  f.skip(4);
  const Bytes handler = f.take_bytes(4);
  return std::string(handler.begin(), handler.end());
}

std::optional<MovieHeader> read_movie_header(Bytes mvhd) {
  auto [version, f] = full_box(mvhd);
  if (version > 1) return std::nullopt;
  const std::size_t field = version == 1 ? 8 : 4;
  f.skip(2 * field);
  MovieHeader header;
  header.timescale = f.take(4);
  const std::uint64_t duration = f.take(field);
  if (!f.ok || header.timescale == 0) return std::nullopt;
  const std::uint64_t unknown = field == 4 ? 0xFFFFFFFFu : ~std::uint64_t{0};
  if (duration != unknown) header.duration = duration;
  return header;
}

std::optional<double> movie_duration(Bytes moov) {
  const auto mvhd = child(moov, "mvhd");
  if (!mvhd) return std::nullopt;
  const auto header = read_movie_header(*mvhd);
  if (!header || !header->duration) return std::nullopt;
  std::uint64_t duration = *header->duration;
  // A fragmented file leaves the movie header's duration at 0 and may give it in mehd.
  if (duration == 0) {
    const auto mehd = descend(moov, {"mvex", "mehd"});
    if (!mehd) return std::nullopt;
    auto [mehd_version, m] = full_box(*mehd);
    duration = m.take(mehd_version == 1 ? 8 : 4);
    const std::uint64_t unknown = mehd_version == 1 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
    if (!m.ok || duration == 0 || duration == unknown) return std::nullopt;
  }
  return static_cast<double>(duration) / static_cast<double>(header->timescale);
}

// FFmpeg scores each video stream: far ahead when it had packets while FFmpeg looked at the
// file, ahead when its track is enabled (FFmpeg's default disposition), then by picture area.
const Track* encoded_video(const std::vector<VideoCandidate>& candidates) {
  const Track* best = nullptr;
  std::uint64_t best_score = 0;
  for (const VideoCandidate& c : candidates) {
    const std::uint64_t score =
        c.width * c.height + (c.has_samples ? 100000000 : 0) + (c.track->enabled ? 5000000 : 0);
    if (!best || score > best_score) {
      best = c.track;
      best_score = score;
    }
  }
  return best;
}

std::optional<std::string> sound_problem(const Track& track) {
  // The sound formats FFmpeg reads besides those named in audio_codec(): PCM of other layouts,
  // and codecs of old QuickTime files.
  static constexpr std::array<std::string_view, 23> kKnown = {
      "alac", "lpcm", "fl32", "fl64", "in24", "in32", "raw ", "NONE",
      "QDM2", "QDMC", "Qclp", "dtsc", "dtsh", "dtsl", "dtse", "mac3",
      "mac6", "agsm", "spex", "mlpa", "sevc", "ssmv", "mp4s"};
  if (track.entry.empty()) return "it has no sample description";
  if (track.encrypted) return "it is encrypted";
  if (track.audio_codec != track.entry) return std::nullopt;
  if (std::find(kKnown.begin(), kKnown.end(), track.entry) != kKnown.end()) return std::nullopt;
  return "FFmpeg does not know its format, " + track.entry;
}

std::string video_codec_name(std::string_view entry) {
  if (const auto codec = codec_of_entry(entry)) return *codec == VideoCodec::h264 ? "h264" : "hevc";
  if (entry == "mp4v") return "mpeg4";
  return std::string(entry);
}

}  // namespace marquill
