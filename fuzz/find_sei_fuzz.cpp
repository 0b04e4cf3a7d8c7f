#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/log.h"
#include "metadata/sei_parser.h"

namespace {

// Debug lines are built and passed through log() in full but reach nothing. /dev/null is the
// cheapest sink log() offers: a path that cannot be opened costs a second open for the fallback
// and an error message for every line.
marquill::LogTarget discarding_target() {
  marquill::LogTarget target;
  target.log_file = "/dev/null";
  target.fallback_file = "/dev/null";
  target.write_console = [](std::string_view) {};
  target.console_can_represent = [](std::string_view) { return true; };
  target.timestamp = [] { return std::string(); };
  return target;
}

bool is_valid_utf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t ch = 0;
    const auto length =
        utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(text.size() - pos), &ch);
    if (length <= 0 || ch == 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

bool has_shape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

bool is_well_formed(const marquill::SeiInfo& info) {
  return is_valid_utf8(info.camera_name) && has_shape(info.date, "99-99-9999") &&
         has_shape(info.time, "99:99:99") && info.gmt_offset >= -128 && info.gmt_offset <= 127;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const marquill::LogTarget debug = discarding_target();
  const std::span<const std::uint8_t> bytes(data, size);
  const auto quiet = marquill::find_sei(bytes);
  const auto traced = marquill::find_sei(bytes, &debug);
  if (quiet != traced) std::abort();
  if (quiet && !is_well_formed(*quiet)) std::abort();
  return 0;
}
