#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace marquill {

namespace {

// The current time broken down, in local time or in UTC, by the thread-safe calls under the
// names the two systems give them, and written in the format.
std::string now_as(bool utc, const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#if defined(_WIN32)
  utc ? gmtime_s(&parts, &now) : localtime_s(&parts, &now);
#else
  utc ? gmtime_r(&now, &parts) : localtime_r(&now, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

}  // namespace

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string local_timestamp() {
  return now_as(false, "%Y-%m-%d %H:%M:%S");
}

std::string utc_timestamp() {
  return now_as(true, "%Y-%m-%d %H:%M:%S UTC");
}

}  // namespace marquill
