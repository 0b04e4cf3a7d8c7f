#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_size.h"
#include "core/log.h"
#include "encode/encoders.h"
#include "encode/ffmpeg_progress.h"
#include "encode/old_copy.h"
#include "encode/source_state.h"
#include "platform/file_facts.h"
#include "platform/output_file.h"

namespace marquill {

// Told how far the encode has got, after each whole block of FFmpeg's progress report; the
// share done is unknown when the source's length is.
using EncodeProgressSink =
    std::function<void(std::optional<double> fraction, const EncodeProgress& progress)>;

// What a run says only once, whichever of its videos meets it first: the folders whose file
// system gives copies their names only by a look and a plain rename.
struct OnceNotes {
  std::mutex lock;
  std::set<std::filesystem::path> checked_rename_folders;
};

// The SHA-256 sums of a copy made and of its source, and the copy's length. A sum is empty when
// it could not be taken.
struct CopySums {
  std::string source_sha256;
  std::string copy_sha256;
  std::uint64_t copy_bytes = 0;
};

struct EncodeSetup {
  std::filesystem::path ffmpeg;
  const LogTarget& log;
  EncodeProgressSink on_progress{};
  OnceNotes* notes = nullptr;  // nothing: said for every copy
  // Given: filled in for a copy made. The source's sum is read through the job's open source,
  // beside the encode.
  CopySums* sums = nullptr;
  // Told as soon as FFmpeg has ended, before the copy is checked, made durable and named.
  std::function<void()> on_encode_end{};
};

// What bounds a copy's size: its constant quality alone, which may make it larger than its
// source, or also the source's own video bit rate.
enum class CopySize { quality, source };

// The cap on a copy's video bit rate that keeps its video no bigger than the source's: the
// source's rate, less what the encoder's one-second buffer may add at the start, which counts for
// much in a short video and next to nothing in a long one. The source's rate itself when its
// length is not known.
std::uint64_t video_rate_cap(double source_bits_per_second, std::optional<double> seconds);

// One video's encode: the source, the caption filter, where the finished copy goes, and what is
// known of the source.
struct EncodeJob {
  std::filesystem::path source;
  std::string filter;
  std::filesystem::path output;
  // The source's length where FFmpeg reported it, for progress and the check of the copy.
  std::optional<double> source_seconds;
  // The source's audio cannot go into MP4 as it is, so it is encoded to AAC instead of copied.
  bool audio_to_aac = false;
  // The source is not 8-bit 4:2:0, which many players cannot decode, so the copy is made so.
  bool to_yuv420p = false;
  // When the recording began, seconds since 1970 in UTC, for the copy's creation time.
  std::optional<std::int64_t> filmed_at;
  // The source as the job holds it open: FFmpeg reads it through this open file, never by its
  // name. Nothing: FFmpeg opens job.source by name.
  const OpenFile* source_file = nullptr;
  // The source as it was before it was first read: its permission bits and owner decide who may
  // read the copy, and its time becomes the copy's.
  std::optional<FileFacts> source_facts;
  // A folder on the source's way is closed to other users, so the copy is its owner's alone.
  bool path_closed_to_others = false;
  // The copy's comment: the source's own and what the copy records of the source.
  std::optional<std::string> comment;
  // Also from before the first read: the copy is kept only if the source has not changed since.
  std::optional<SourceState> source_state;
  // Replace::yes when what sits at the output's name is a broken copy that the new one, once
  // verified, takes the place of.
  Replace replace = Replace::never;
  // Set when what is there is a whole copy of an earlier state of the source.
  std::optional<OldCopy> old_copy;
  // The threads of the decoder, the filters and the encoder alike, when encodes share the CPUs;
  // FFmpeg's own choice otherwise.
  std::optional<int> threads;
  // The source's picture size as it is shown, where it is known.
  std::optional<FrameSize> frame_size;
  // The most bits a second the copy's video may take (the source's own, for --size source);
  // nothing: the constant quality alone decides.
  std::optional<std::uint64_t> max_video_bits_per_second{};
  // The sound streams the copy keeps, by FFmpeg's audio stream numbers, beside the first video
  // stream; nothing: FFmpeg's own choice of streams.
  std::optional<std::vector<std::size_t>> sound_streams;
  // FFmpeg's name of the encoder that makes the copy, one of those encoder_settings knows.
  std::string encoder{kSoftwareEncoder};
};

// The permission bits the copy gets (less the user's mask): no more readable than its source, nor
// than the source's path lets others reach it.
unsigned copy_mode_of(const EncodeJob& job);

// Whether FFmpeg writes audio of this codec (FFmpeg's name for it) into MP4 as it is, in every
// FFmpeg build the program meets.
bool mp4_takes_audio(std::string_view codec);

// created: the copy is whole under its final name. taken: another run finished the same copy
// first, and ours was dropped. interrupted: the user asked the program to end. no_space: the
// copy's file system ran out of room, which every later copy there would meet too.
// hardware_failed: FFmpeg failed with a hardware encoder, which libx264 may yet get past.
enum class EncodeResult { created, failed, taken, interrupted, no_space, hardware_failed };

// FFmpeg's arguments for re-encoding the source with the filter into target (a name the child
// opens; a held source is handed to the child first, so it is reached as its first file), keeping
// the source's metadata, with its machine-readable progress report on standard output instead of
// its status line. Both files are named absolutely with the file: protocol, so that no name (one
// beginning with
// "-", one with a colon) can read as an option or another protocol.
std::vector<std::string> encode_arguments(const std::filesystem::path& ffmpeg, const EncodeJob& job,
                                          std::string_view target);

// Has FFmpeg write into a temporary file the program created and holds open in the output
// folder, readable by its owner alone, checks that the result is whole and that the source did
// not change meanwhile, makes it durable, gives it the source's owner, the reading rights of the
// source and the time the source was last written, and only then gives it the output's name, never
// replacing a copy that is already there (unless job.replace says the one there is broken, or
// job.old_copy that the new one is at least as whole: decoded without errors and no more than a
// second shorter; a copy of another recording is kept aside under a name of its own). A
// failed or interrupted encode leaves nothing behind, so it can never be mistaken for a finished
// one. Every failure is logged.
EncodeResult encode_copy(const EncodeSetup& setup, const EncodeJob& job,
                         const OutputFolder& folder);

}  // namespace marquill
