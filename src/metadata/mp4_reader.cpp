#include "metadata/mp4_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "metadata/picture_format.h"
#include "mp4/codec_config.h"
#include "mp4/holding.h"
#include "mp4/samples.h"
#include "mp4/tracks.h"
#include "platform/interrupt.h"

namespace marquill {

namespace {

Mp4Reading outcome(Mp4Reading::Outcome kind, Error error) {
  Mp4Reading reading;
  reading.outcome = kind;
  reading.error = std::move(error);
  return reading;
}

Mp4Reading not_a_video(Mp4Error kind) {
  return outcome(Mp4Reading::Outcome::not_a_video, kind);
}

Mp4Reading unreadable(Error error) {
  return outcome(Mp4Reading::Outcome::unreadable, std::move(error));
}

Mp4Reading unreadable(std::string why) {
  return unreadable(Error(make_error_code(Mp4Error::unfollowed), std::move(why)));
}

bool starts_like_mp4(std::string_view type) {
  static constexpr std::array<std::string_view, 10> kFirstBoxes = {
      "ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid", "styp", "junk"};
  return std::find(kFirstBoxes.begin(), kFirstBoxes.end(), type) != kFirstBoxes.end();
}

// The one movie box among the top-level boxes; a box cut short by the file's end still counts up
// to there, as a recording that was cut off leaves its media data.
Expected<std::optional<Box>> find_movie(const MediaFile& file) {
  std::optional<Box> movie;
  bool first = true;
  for (std::uint64_t at = 0; at < file.size && !stop_reason();) {
    const auto box = box_at(file.read_at, at, file.size);
    if (!box) break;
    if (first && !starts_like_mp4(box->type)) return Error(Mp4Error::not_mp4);
    first = false;
    if (box->type == "moov") {
      if (movie) return Error(make_error_code(Mp4Error::unfollowed), "more than one moov box");
      movie = box;
    }
    at = box->end;
  }
  if (first) return Error(Mp4Error::not_mp4);
  return movie;
}

// The picture size FFmpeg reports and encodes: its parameter sets', before the sample
// description's, which a writer may have got wrong.
struct Picture {
  std::uint64_t width = 0, height = 0;
};

// FFmpeg's H.264 decoder takes the sample description's size instead where it lies within the
// last macroblock of the coded one: a writer's way to crop what the stream does not.
Picture picture_of(const Track& track) {
  const Picture described{track.width, track.height};
  const auto codec = codec_of_entry(track.entry);
  const auto config = codec ? read_codec_config(*codec, track.config) : std::nullopt;
  if (!config) return described;
  for (const Bytes unit : config->units) {
    const auto size = coded_frame_size(*codec, unit);
    if (!size) continue;
    const Picture coded{static_cast<std::uint64_t>(size->width),
                        static_cast<std::uint64_t>(size->height)};
    const auto macroblocks = [](std::uint64_t pixels) { return (pixels + 15) / 16; };
    const bool within_a_macroblock = described.width > 0 && described.height > 0 &&
                                     described.width <= coded.width &&
                                     described.height <= coded.height &&
                                     macroblocks(described.width) == macroblocks(coded.width) &&
                                     macroblocks(described.height) == macroblocks(coded.height);
    return *codec == VideoCodec::h264 && within_a_macroblock ? described : coded;
  }
  return described;
}

std::optional<FrameSize> shown_size(const Track& video, Picture picture) {
  if (picture.width == 0 || picture.height == 0 || picture.width > 65536 ||
      picture.height > 65536) {
    return std::nullopt;
  }
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  return video.quarter_turn ? FrameSize{height, width} : FrameSize{width, height};
}

std::uint64_t fragment_samples(const Fragments& fragments, std::uint32_t track_id) {
  for (const FragmentTotals& totals : fragments.tracks) {
    if (totals.track_id == track_id) return totals.samples;
  }
  return 0;
}

// A fragmented file lasts as long as its longest track: the samples of its tables, then those
// of its fragments.
std::optional<double> fragments_duration(const Fragments& fragments,
                                         const std::vector<Track>& tracks) {
  std::optional<double> longest;
  for (const FragmentTotals& totals : fragments.tracks) {
    for (const Track& track : tracks) {
      if (track.id != totals.track_id || totals.duration == 0 || track.timescale == 0) continue;
      const double seconds =
          static_cast<double>(track.media_duration) / static_cast<double>(track.timescale) +
          static_cast<double>(totals.duration) / static_cast<double>(track.timescale);
      longest = std::max(longest.value_or(0), seconds);
    }
  }
  return longest;
}

// The video track's bytes over its length, its tables' samples and its fragments' together. A
// total the file could not hold says the tables are wrong, not what the rate is.
std::optional<double> video_rate(const Track& video, const Fragments& fragments,
                                 std::uint64_t file_size) {
  std::uint64_t bytes = table_bytes(*video.tables);
  std::uint64_t duration = video.media_duration;
  for (const FragmentTotals& totals : fragments.tracks) {
    if (totals.track_id != video.id) continue;
    bytes += totals.bytes;
    duration += totals.duration;
  }
  if (bytes == 0 || bytes > file_size || duration == 0 || video.timescale == 0) return std::nullopt;
  const double seconds = static_cast<double>(duration) / static_cast<double>(video.timescale);
  return static_cast<double>(bytes) * 8 / seconds;
}

std::string problem_with(WalkEnd end, std::string_view what) {
  return end == WalkEnd::interrupted ? "a stop was asked for"
                                     : "the " + std::string(what) + " do not fit in the file";
}

// How long the movie shows nothing of the video before its first sample: its empty edits, and
// the time its first fragment is decoded at. The movie's length counts it; the video's does not,
// nor does its copy.
double start_delay(Bytes moov, const Track& video, const Fragments& fragments) {
  double delay = 0;
  const auto mvhd = child(moov, "mvhd");
  if (const auto header = mvhd ? read_movie_header(*mvhd) : std::nullopt) {
    delay = static_cast<double>(video.empty_edits) / static_cast<double>(header->timescale);
  }
  for (const FragmentTotals& totals : fragments.tracks) {
    if (totals.track_id != video.id || video.timescale == 0) continue;
    delay += static_cast<double>(totals.first_decode_time) / static_cast<double>(video.timescale);
  }
  return delay;
}

// The reading so far, as one the reader cannot follow, keeping what the movie box told.
Mp4Reading not_followed(Mp4Reading reading, std::string why) {
  reading.outcome = Mp4Reading::Outcome::unreadable;
  reading.error = Error(make_error_code(Mp4Error::unfollowed), std::move(why));
  return reading;
}

// Fragments that carry sample encryption make their track's samples unreadable without a key.
void mark_encrypted_fragments(const Fragments& fragments, std::vector<Track>& tracks) {
  for (const FragmentTotals& totals : fragments.tracks) {
    for (Track& track : tracks) {
      if (track.id == totals.track_id && totals.encrypted) track.encrypted = true;
    }
  }
}

// The video track FFmpeg encodes, with what the reading tells of it and of the sound beside it.
const Track* chosen_video(const std::vector<Track>& tracks, const Fragments& fragments,
                          Mp4Reading& reading) {
  std::vector<VideoCandidate> candidates;
  for (const Track& track : tracks) {
    reading.ffmpeg_refuses = reading.ffmpeg_refuses || track.empty_descriptions;
    if (track.handler == "soun") {
      reading.sound_problems.push_back(sound_problem(track).value_or(""));
    }
    if (!is_video(track) || track.entry.empty()) continue;
    const Picture picture = picture_of(track);
    const bool has_samples = (track.tables && track.tables->sample_count > 0) ||
                             fragment_samples(fragments, track.id) > 0;
    candidates.push_back({&track, picture.width, picture.height, has_samples});
  }
  const Track* video = encoded_video(candidates);
  if (!video) return nullptr;
  reading.video_codec = video_codec_name(video->entry);
  reading.encrypted = video->encrypted;
  reading.media_edits = video->media_edits;
  reading.facts.frame_size = shown_size(*video, picture_of(*video));
  if (video->edit_media_time && video->timescale != 0) {
    reading.shown_from_seconds =
        static_cast<double>(*video->edit_media_time) / static_cast<double>(video->timescale);
  }
  return video;
}

// The video track's samples, from its parameter sets on, read to the first camera record or to
// their end.
Mp4Reading read_record(const MediaFile& file, Bytes moov, const Track& video,
                       const CodecConfig& config, Mp4Reading reading) {
  const VideoCodec codec = reading.codec;
  SeiScan found;
  const auto look_at = [&](Bytes unit) {
    found = scan_sei_in_nal_unit(unit, codec);
    return found.record.has_value();
  };
  for (const Bytes unit : config.units) {
    if (look_at(unit)) break;
  }
  if (!found.record) {
    const SeiWalk walk = walk_sei_units(file, moov, video, codec, config.length_size, look_at);
    // Samples walked up to damage are no reading: FFmpeg reads the file instead.
    if (walk.end == WalkEnd::damaged || walk.end == WalkEnd::interrupted) {
      return not_followed(std::move(reading), problem_with(walk.end, "video's samples"));
    }
    reading.samples_read = walk.samples;
  }
  reading.outcome = Mp4Reading::Outcome::read;
  reading.track = std::string(codec == VideoCodec::h264 ? "H.264" : "HEVC") + " in " + video.entry +
                  ", track " + std::to_string(video.id);
  reading.record = found.record;
  reading.payload_reading = found.reading;
  return reading;
}

// What the tracks alone tell: whether there is a video, the sound's codecs and the movie's length.
void note_tracks(const std::vector<Track>& tracks, Bytes moov, Mp4Reading& reading) {
  reading.facts.duration_seconds = movie_duration(moov);
  for (const Track& track : tracks) {
    if (is_video(track)) reading.facts.has_video = true;
    if (track.handler == "soun") reading.facts.audio_codecs.push_back(track.audio_codec);
  }
}

// The length as FFmpeg gives it: less the chosen video's late start, and at least what the
// fragments hold.
void note_length(Bytes moov, const std::vector<Track>& tracks, const Track* video,
                 const Fragments& fragments, Mp4Reading& reading) {
  if (video && reading.facts.duration_seconds) {
    const double delay = start_delay(moov, *video, fragments);
    reading.facts.duration_seconds = std::max(0.0, *reading.facts.duration_seconds - delay);
  }
  // The movie header of a file fragmented from the start says nothing of its length, and that
  // of one whose first samples are in the movie box covers only those.
  if (const auto whole = fragments_duration(fragments, tracks)) {
    reading.facts.duration_seconds = std::max(*whole, reading.facts.duration_seconds.value_or(0));
  }
}

// The chosen video's samples, walked for the record where this reader can read them.
Mp4Reading follow_video(const MediaFile& file, Bytes moov, const Track* video,
                        const Fragments& fragments, Mp4Reading reading) {
  if (!video) return not_followed(std::move(reading), "no video sample description");
  if (video->encrypted) return not_followed(std::move(reading), "the video is encrypted");
  const auto codec = codec_of_entry(video->entry);
  if (!codec) {
    return not_followed(std::move(reading),
                        "the video is " + reading.video_codec + ", not H.264 or HEVC");
  }
  const auto config = read_codec_config(*codec, video->config);
  if (!config) {
    return not_followed(std::move(reading),
                        "the video's codec configuration is damaged or missing");
  }
  if (!video->tables)
    return not_followed(std::move(reading), "the video's sample tables are damaged");
  reading.codec = *codec;
  reading.facts.sample_format = configured_sample_format(video->entry, video->config);
  reading.facts.video_bits_per_second = video_rate(*video, fragments, file.size);
  return read_record(file, moov, *video, *config, std::move(reading));
}

// What the movie box alone tells: the tracks, the facts and the video track to read.
Mp4Reading read_movie(const MediaFile& file, Bytes moov, Mp4Reading reading) {
  auto tracks = read_tracks(moov);
  if (!tracks) return unreadable("more tracks than a recording has");
  note_tracks(*tracks, moov, reading);
  if (!reading.facts.has_video) {
    reading.outcome = Mp4Reading::Outcome::not_a_video;
    reading.error = Mp4Error::no_video_track;
    return reading;
  }
  Fragments fragments;
  if (child(moov, "mvex")) {
    fragments = fragment_totals(file, moov);
    if (fragments.end != WalkEnd::whole)
      return unreadable(problem_with(fragments.end, "fragments"));
    mark_encrypted_fragments(fragments, *tracks);
  }
  const Track* video = chosen_video(*tracks, fragments, reading);
  note_length(moov, *tracks, video, fragments, reading);
  return follow_video(file, moov, video, fragments, std::move(reading));
}

}  // namespace

Mp4Reading read_mp4(std::uint64_t size, const ReadAt& read_at) {
  const MediaFile file{size, read_at};
  const Expected<std::optional<Box>> movie = find_movie(file);
  if (stop_reason()) return unreadable("a stop was asked for");
  if (!movie) return unreadable(movie.error());
  const std::optional<Box>& moov_box = *movie;
  if (!moov_box) return not_a_video(Mp4Error::no_movie_box);
  if (moov_box->end > size) return unreadable("the moov box is cut");
  // Only the boxes that tell of the tracks are read, so that no number of other boxes costs more
  // than one walk over their headers.
  const Expected<std::vector<std::uint8_t>> essentials =
      read_movie_essentials(read_at, *moov_box, kMaxMovieBoxBytes);
  if (stop_reason()) return unreadable("a stop was asked for");
  if (!essentials) return unreadable(essentials.error());
  const std::vector<std::uint8_t>& moov = *essentials;
  if (child(moov, "cmov")) return unreadable("the movie box is compressed (cmov)");
  if (!child(moov, "trak")) return not_a_video(Mp4Error::no_video_track);
  Mp4Reading reading = read_movie(file, moov, {});
  if (const auto tracks = read_tracks(moov)) {
    const Holding holding = held_by_file(file, moov, *tracks);
    reading.facts.held_seconds = holding.seconds;
    reading.facts.cut_short = holding.cut_short;
  }
  return reading;
}

std::optional<std::int64_t> skipped_seconds(const Mp4Reading& reading) {
  if (!reading.shown_from_seconds || *reading.shown_from_seconds < 1 ||
      *reading.shown_from_seconds >= 1e9) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(std::floor(*reading.shown_from_seconds));
}

Mp4Reading read_mp4_file(const std::filesystem::path& file) {
  FileReader reader(file);
  if (!reader.opened()) return unreadable("the file could not be opened");
  Mp4Reading reading = read_mp4(reader.size(), reader.reader());
  if (reader.failed()) return unreadable("the file could not be read");
  return reading;
}

}  // namespace marquill
