/*
 * Puts a backslash before each backslash and double quote and passes other bytes unchanged.
 */
#include "platform/applescript.h"

namespace marquill {

std::string applescript_string(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace marquill
