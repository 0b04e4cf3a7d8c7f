#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/log.h"
#include "encode/old_copy.h"
#include "encode/source_record.h"
#include "metadata/sei_parser.h"
#include "platform/output_file.h"

namespace marquill {

// What sits at a video's copy's name: nothing; a whole copy of the source as it is (done); an
// empty or cut-off file from a crash (broken, captioned again and replaced); a whole copy of an
// earlier state of the source (outdated); or what the program must not touch (refused): a link,
// anything but a file, a file it did not make.
enum class AtCopy { nothing, whole, broken, outdated, refused };

struct CopyLook {
  AtCopy at = AtCopy::nothing;
  std::optional<SourceRecord> record;  // what an outdated copy records of its source
  std::optional<double> seconds;       // an outdated copy's length
  std::int64_t modified_ns = 0;        // when an outdated copy was last written
};

// Looks at the copy's name for the video called name, held open as source, and logs what the job
// makes of it. The name is read through one open that neither blocks nor follows a link, so that
// whoever can write into the folder cannot hang the run with a FIFO there, nor have the look and
// the reads meet two different files.
CopyLook look_at_copy(const LogTarget& log, const std::string& name,
                      const std::filesystem::path& copy, const OpenFile& source);

// Whether a whole copy of the source as it is sits at the name, as another run may have finished
// it meanwhile.
bool copy_done(const std::filesystem::path& copy, const OpenFile& source);

// What the encode must know of an outdated copy, once the source's camera record is read: a copy
// of another recording (another start or camera, or a copy too old to tell) is kept aside.
OldCopy old_copy_of(const CopyLook& look, const std::filesystem::path& video,
                    const std::optional<SeiInfo>& camera);

// What a copy made now of the source in that state, captioned from that camera record, records.
SourceRecord record_of(const std::optional<SourceState>& state,
                       const std::optional<SeiInfo>& camera, std::int64_t made);

}  // namespace marquill
