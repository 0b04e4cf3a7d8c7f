#pragma once

// What the POSIX sources share of the file facts: a name's and an open file's are read from the
// same record of the system.

#include <sys/stat.h>

#include "platform/file_facts.h"

namespace marquill {

// The facts in what stat, lstat or fstat gave.
FileFacts facts_of(const struct stat& info);

// What a file of that mode (as lstat gives it) is.
EntryKind kind_of_mode(mode_t mode);

}  // namespace marquill
