#pragma once

#include <string>

#include "core/log.h"
#include "metadata/sei_parser.h"

namespace marquill {

// How a record reads in the log.
std::string describe(const SeiInfo& info);

// The detail lines of a scan, in the order the scan met what they tell.
void log_sei_detail(const LogTarget& debug, const SeiScan& scan);

}  // namespace marquill
