// Presses Ctrl-C in the console of the process whose id it is given, as a user would in that
// console's window: every process attached to it gets a CTRL_C_EVENT, and this helper, which
// joins that console to send it, ignores its own. Exits 0 once the event is sent, 2 when that
// console cannot be joined, 3 when the event cannot be sent.

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 1;
  const DWORD process_id = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  FreeConsole();
  if (!AttachConsole(process_id)) return 2;
  SetConsoleCtrlHandler(nullptr, TRUE);
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 3;
  return 0;
}
