#pragma once

// What the Windows sources share of the file facts: a name's and an open file's are told by
// different calls in the same terms.

#include <windows.h>

#include "platform/file_facts.h"

namespace marquill {

// The facts of a file of that length, last written then; Windows has none of the rest.
FileFacts facts_of(DWORD size_high, DWORD size_low, const FILETIME& written);

}  // namespace marquill
