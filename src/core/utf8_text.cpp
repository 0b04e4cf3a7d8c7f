#include "core/utf8_text.h"

#include <utf8proc.h>

namespace marquill {

std::string drop_invalid_utf8(std::string_view bytes) {
  std::string valid;
  valid.reserve(bytes.size());
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t length = utf8proc_iterate(
        data + pos, static_cast<utf8proc_ssize_t>(bytes.size() - pos), &code_point);
    if (length > 0) {
      valid.append(bytes.substr(pos, static_cast<std::size_t>(length)));
      pos += static_cast<std::size_t>(length);
    } else {
      ++pos;
    }
  }
  return valid;
}

}  // namespace marquill
