#include "run/copy_at_name.h"

#include "core/utf8_text.h"
#include "mp4/file_check.h"
#include "platform/files.h"

namespace marquill {

namespace {

namespace fs = std::filesystem;

// Made by another user than the source's owner and the run's, and recording no source: someone
// else's file, which a run must neither skip for nor replace.
bool someone_elses(const fs::path& copy, const OpenFile& source,
                   const std::optional<SourceRecord>& record) {
  const std::optional<FileFacts> facts = file_facts(copy);
  const std::optional<FileFacts> source_facts = source.facts();
  return !record && facts && facts->owner != process_user() &&
         (!source_facts || facts->owner != source_facts->owner);
}

CopyLook refused(const LogTarget& log, const std::string& name, const fs::path& copy,
                 const std::string& why) {
  marquill::log(log, "ERROR: Cannot caption " + name + ": " + shown_path(copy) + " is " + why);
  return {AtCopy::refused, {}, {}, 0};
}

}  // namespace

CopyLook look_at_copy(const LogTarget& log, const std::string& name, const fs::path& copy,
                      const OpenFile& source) {
  const EntryKind kind = kind_of(copy);
  if (kind == EntryKind::none) return {};
  if (kind != EntryKind::file) {
    return refused(log, name, copy,
                   std::string(kind == EntryKind::link ? "a link" : "not a file") +
                       "; nothing is written there");
  }
  const std::optional<SourceRecord> record = read_source_record(copy);
  if (someone_elses(copy, source, record)) {
    return refused(log, name, copy, "not a copy this program made; move it away");
  }
  const Mp4Check check = check_mp4_file(copy);
  if (!check.whole()) {
    marquill::log(
        log, "WARNING: " + shown_path(copy.filename()) + " is not a whole video; captioning again");
    return {AtCopy::broken, {}, {}, 0};
  }
  const std::optional<SourceState> now = source_state(source);
  if (!record || !now || !made_from_older_state(*record, *now)) return {AtCopy::whole, {}, {}, 0};
  marquill::log(log, shown_path(copy.filename()) + " was made from an older state of " + name +
                         " (its content has changed since); captioning again");
  const std::optional<FileFacts> facts = file_facts(copy);
  return {AtCopy::outdated, record, check.duration_seconds, facts ? facts->modified_ns : 0};
}

bool copy_done(const fs::path& copy, const OpenFile& source) {
  return kind_of(copy) == EntryKind::file && check_mp4_file(copy).whole() &&
         !made_from_older_state(copy, source_state(source));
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
