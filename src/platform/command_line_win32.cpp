#include "platform/command_line.h"
#include "platform/text_win32.h"

// After windows.h, which text_win32.h brings in: shellapi.h does not include it itself.
#include <shellapi.h>

namespace marquill {

std::vector<std::string> command_line_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide != nullptr && i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace marquill
