#include "run/copy_at_name.h"

#include "core/utf8_text.h"
#include "mp4/file_check.h"
#include "platform/file_facts.h"
#include "platform/files.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

// What the name leads to, from why an open that follows no link and takes only a regular file
// refused it.
EntryKind kind_of_refusal(const Error& error) {
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return EntryKind::none;
  }
  if (error == std::errc::too_many_symbolic_link_levels) return EntryKind::link;
  if (error == FileError::not_regular) return EntryKind::other;
  return EntryKind::file;
}

ReadAt reader_of(const OpenFile& file) {
  return [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
    return file.read_at(offset, into);
  };
}

// Made by another user than the source's owner and the run's, and recording no source: someone
// else's file, which a run must neither skip for nor replace.
bool someone_elses(const std::optional<FileFacts>& copy, const OpenFile& source,
                   const std::optional<SourceRecord>& record) {
  const std::optional<FileFacts> source_facts = source.facts();
  return !record && copy && copy->owner != process_user() &&
         (!source_facts || copy->owner != source_facts->owner);
}

CopyLook refused(const LogTarget& log, const std::string& name, const fs::path& copy,
                 const std::string& why) {
  marquill::log(log, "ERROR: Cannot caption " + name + ": " + shown_path(copy) + " is " + why);
  return {AtCopy::refused, {}, {}, 0};
}

}  // namespace

CopyLook look_at_copy(const LogTarget& log, const std::string& name, const fs::path& copy,
                      const OpenFile& source) {
  const Expected<OpenFile> opened = OpenFile::open_to_read(copy, LinkPolicy::refuse);
  const EntryKind kind = opened ? EntryKind::file : kind_of_refusal(opened.error());
  if (kind == EntryKind::none) return {};
  if (kind != EntryKind::file) {
    return refused(log, name, copy,
                   std::string(kind == EntryKind::link ? "a link" : "not a file") +
                       "; nothing is written there");
  }
  // A file that cannot be read is no copy to keep: it is captioned again and replaced.
  const std::optional<FileFacts> facts = opened ? opened->facts() : std::nullopt;
  const std::uint64_t size = facts ? facts->size : 0;
  const ReadAt read_at = opened ? reader_of(*opened) : ReadAt{};
  const std::optional<SourceRecord> record =
      opened ? read_source_record(size, read_at) : std::nullopt;
  if (someone_elses(facts, source, record)) {
    return refused(log, name, copy, "not a copy this program made; move it away");
  }
  const std::optional<Mp4Check> check =
      opened ? std::optional(check_mp4(size, read_at)) : std::nullopt;
  if (!check || !check->whole()) {
    marquill::log(
        log, "WARNING: " + shown_path(copy.filename()) + " is not a whole video; captioning again");
    return {AtCopy::broken, {}, {}, 0};
  }
  const std::optional<SourceState> now = source_state(source);
  if (!record || !now || !made_from_older_state(*record, *now)) return {AtCopy::whole, {}, {}, 0};
  marquill::log(log, shown_path(copy.filename()) + " was made from an older state of " + name +
                         " (its content has changed since); captioning again");
  return {AtCopy::outdated, record, check->duration_seconds, facts ? facts->modified_ns : 0};
}

bool copy_done(const fs::path& copy, const OpenFile& source) {
  const Expected<OpenFile> opened = OpenFile::open_to_read(copy, LinkPolicy::refuse);
  if (!opened) return false;
  const std::uint64_t size = opened->size().value_or(0);
  const ReadAt read_at = reader_of(*opened);
  if (!check_mp4(size, read_at).whole()) return false;
  const std::optional<SourceRecord> record = read_source_record(size, read_at);
  const std::optional<SourceState> now = source_state(source);
  return !record || !now || !made_from_older_state(*record, *now);
}

// A copy made before copies recorded their camera cannot tell; it is kept, for keeping costs
// only room. Before copies recorded when they were made, they were given their source's time.
OldCopy old_copy_of(const CopyLook& look, const fs::path& video,
                    const std::optional<SeiInfo>& camera) {
  OldCopy old{look.seconds, {}};
  const SourceRecord& record = look.record.value_or(SourceRecord{});
  const bool told = record.digest.has_value();
  const bool same_recording =
      told && record.start_utc == (camera ? std::optional(camera->start_utc) : std::nullopt) &&
      record.camera == (camera ? std::optional(camera->camera_name) : std::nullopt);
  if (!same_recording) {
    const std::int64_t made = record.made.value_or(unix_seconds_of(look.modified_ns));
    old.kept_as = kept_copy_name(video.stem(), made);
  }
  return old;
}

SourceRecord record_of(const std::optional<SourceState>& state,
                       const std::optional<SeiInfo>& camera, std::int64_t made) {
  SourceRecord record;
  if (state) {
    record.size = state->size;
    record.digest = state->digest;
  }
  record.made = made;
  if (camera) {
    record.start_utc = camera->start_utc;
    record.camera = camera->camera_name;
  }
  return record;
}

}  // namespace marquill
