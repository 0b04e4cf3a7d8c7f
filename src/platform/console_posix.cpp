#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/console.h"

namespace marquill {

namespace {

bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

void console_start() {
  std::setlocale(LC_CTYPE, "");
}

bool console_can_represent(std::string_view utf8_text) {
  return locale_is_utf8() || std::all_of(utf8_text.begin(), utf8_text.end(), [](char c) {
           return static_cast<unsigned char>(c) < 0x80;
         });
}

void console_write(std::string_view utf8_text) {
  std::fwrite(utf8_text.data(), 1, utf8_text.size(), stdout);
  std::fflush(stdout);
}

void console_write_error(std::string_view utf8_text) {
  std::fwrite(utf8_text.data(), 1, utf8_text.size(), stderr);
}

std::optional<std::string> console_read_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace marquill
