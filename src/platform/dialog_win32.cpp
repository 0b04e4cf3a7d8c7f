#include "platform/dialog.h"
#include "platform/text_win32.h"

namespace marquill {

DialogSetup host_dialog_setup() {
  return {};
}

void show_error_dialog(const DialogSetup&, std::string_view title, std::string_view message) {
  MessageBoxW(nullptr, widen(message).c_str(), widen(title).c_str(),
              MB_OK | MB_ICONSTOP | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace marquill
