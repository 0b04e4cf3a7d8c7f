#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/text_win32.h"

namespace marquill {

namespace {

// The console's code page when standard output is the console itself; UTF-8 when it goes to a
// file or a pipe, even from a program that has a console (as with "marquill.exe > run.txt").
UINT output_code_page() {
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return CP_UTF8;
  UINT code_page = GetConsoleOutputCP();
  return code_page == 0 ? CP_UTF8 : code_page;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

void write_wide(HANDLE console, std::wstring_view text) {
  DWORD written = 0;
  WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// One line read from standard input by a thread of its own, which may outlive the wait for it.
struct LineRead {
  HANDLE input = nullptr;
  std::string line;
  bool ended = false;  // the input ended, or could not be read, before a line break
};

// A byte at a time, so that nothing past the line is taken from a pipe or a file.
DWORD WINAPI read_line(void* shared_read) {
  const std::unique_ptr<std::shared_ptr<LineRead>> owner(
      static_cast<std::shared_ptr<LineRead>*>(shared_read));
  LineRead& read = **owner;
  for (;;) {
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(read.input, &byte, 1, &got, nullptr) || got == 0) {
      read.ended = true;
      return 0;
    }
    if (byte == '\n') return 0;
    read.line += byte;
  }
}

}  // namespace

// The console's code page is read for each write, so there is nothing to set up.
void console_start() {}

bool console_can_represent(std::string_view utf8_text) {
  UINT code_page = output_code_page();
  if (code_page == CP_UTF8) return true;
  std::wstring wide = widen(utf8_text);
  if (wide.empty()) return true;
  BOOL used_default = FALSE;
  int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(),
                                 static_cast<int>(wide.size()), nullptr, 0, nullptr, &used_default);
  return size > 0 && !used_default;
}

bool console_is_smart_terminal() {
  return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

std::size_t console_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) && info.dwSize.X > 0
             ? static_cast<std::size_t>(info.dwSize.X)
             : 80;
}

void console_write_status(std::string_view utf8_text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (is_console(out)) write_wide(out, widen(utf8_text));
}

// The rows are blanked where they are, and the cursor goes back to where the first began.
// Written near the bottom, the buffer scrolls: the first row is counted back from the cursor's.
void console_erase_lines(std::size_t lines) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (lines == 0 || !is_console(out) || !GetConsoleScreenBufferInfo(out, &info)) return;
  const int first =
      std::max(0, static_cast<int>(info.dwCursorPosition.Y) - static_cast<int>(lines - 1));
  const COORD top{0, static_cast<SHORT>(first)};
  DWORD written = 0;
  FillConsoleOutputCharacterW(
      out, L' ', static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(lines), top, &written);
  SetConsoleCursorPosition(out, top);
}

void console_write(std::string_view utf8_text) {
  UINT code_page = output_code_page();
  std::string bytes =
      code_page == CP_UTF8 ? std::string(utf8_text) : narrow(widen(utf8_text), code_page);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void console_write_error(std::string_view utf8_text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), utf8_text.data(), static_cast<DWORD>(utf8_text.size()),
            &written, nullptr);
}

bool console_input_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// A console read cannot be waited on beside the stop event, so a thread does it. On a stop the
// read is broken off where the system can do that, and otherwise left to end with the program.
std::optional<std::string> console_read_line() {
  auto read = std::make_shared<LineRead>();
  read->input = GetStdHandle(STD_INPUT_HANDLE);
  auto* handed = new std::shared_ptr<LineRead>(read);
  HANDLE reader = CreateThread(nullptr, 0, read_line, handed, 0, nullptr);
  if (reader == nullptr) {
    delete handed;
    return std::nullopt;
  }
  HANDLE waits[2] = {reader, interruption_event()};
  const DWORD woke = WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, INFINITE);
  if (woke != WAIT_OBJECT_0) CancelSynchronousIo(reader);
  CloseHandle(reader);
  if (woke != WAIT_OBJECT_0 || stop_reason() || (read->ended && read->line.empty())) {
    return std::nullopt;
  }
  std::string line = std::move(read->line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace marquill
