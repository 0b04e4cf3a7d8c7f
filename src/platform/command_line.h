#pragma once

#include <string>
#include <vector>

namespace marquill {

// The program's arguments as UTF-8, its own path first. Windows hands main() its arguments in
// the ANSI code page, which cannot hold every file name, so they are read again there.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace marquill
