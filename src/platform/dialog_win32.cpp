#include "platform/dialog.h"
#include "platform/interrupt.h"
#include "platform/text_win32.h"

namespace marquill {

namespace {

BOOL CALLBACK dismiss_message_box(HWND window, LPARAM) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (std::wstring_view(name) == L"#32770") EndDialog(window, IDOK);
  return TRUE;
}

// The message box's own loop runs this timer, so that a stop asked for while the box waits for
// the user takes it away and lets the run end.
void CALLBACK dismiss_on_stop(HWND, UINT, UINT_PTR, DWORD) {
  if (stop_reason()) EnumThreadWindows(GetCurrentThreadId(), dismiss_message_box, 0);
}

}  // namespace

DialogSetup host_dialog_setup(Desktop desktop) {
  return {.desktop = desktop, .osascript = {}, .zenity = {}};
}

void show_error_dialog(const DialogSetup&, std::string_view title, std::string_view message) {
  if (stop_reason()) return;
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, dismiss_on_stop);
  MessageBoxW(nullptr, widen(message).c_str(), widen(title).c_str(),
              MB_OK | MB_ICONSTOP | MB_SETFOREGROUND | MB_TOPMOST);
  if (timer != 0) KillTimer(nullptr, timer);
}

}  // namespace marquill
