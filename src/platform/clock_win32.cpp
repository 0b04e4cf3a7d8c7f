/*
 * Formats the current local time with Windows' localtime_s, whose result argument comes before the
 * time.
 */
#include <ctime>

#include "platform/clock.h"

namespace marquill {

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace marquill
