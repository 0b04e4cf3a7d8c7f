/*
 * Runs the program as a user at the desktop would. The calling thread starts a child process and
 * drains its output until it exits, while a second thread goes over the top-level windows every 50
 * ms, picks those whose process image is the started file, shows them to the watcher and posts the
 * closing message. The two share an atomic flag and a read-only Closer, so the watcher runs on the
 * polling thread. Around this stand helpers that wait for a file, switch the working folder, send
 * Ctrl-C and picture a window.
 */
#include "windows_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_win32.h"
#include "progress/progress_window.h"
#include "test_support.h"

namespace marquill::testing {

namespace fs = std::filesystem;

namespace {

// The program a window belongs to, as the system names its file.
fs::path program_of(HWND window) {
  // The id stays 0 when the window has gone since it was enumerated; OpenProcess refuses that id,
  // and the empty path returned matches no program.
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return {};
  std::wstring image(MAX_PATH, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  const bool named = QueryFullProcessImageNameW(process, 0, image.data(), &length) != FALSE;
  CloseHandle(process);
  // The call sets length to the characters written, without the terminator; a failed call, as for
  // a path longer than the buffer, gives an empty path.
  image.resize(named ? length : 0);
  return fs::path(image);
}

// What the closer looks for: the progress windows of one program file, so that tests running
// beside each other, each with a copy of the program of its own, leave each other's windows be.
struct Closer {
  std::wstring program;
  const WindowWatcher* watch;
  WhenComplete when_complete;
};

// Closes the program's progress window once it waits in its completion state.
BOOL CALLBACK watch_and_close_if_complete(HWND window, LPARAM closer_address) {
  const auto& closer = *reinterpret_cast<const Closer*>(closer_address);
  // Both sides are normalized before they are compared as text, without regard to case, as Windows
  // treats file names. TRUE keeps the enumeration going.
  if (_wcsicmp(program_of(window).lexically_normal().c_str(), closer.program.c_str()) != 0) {
    return TRUE;
  }
  const WindowView view = view_of(window);
  // An error dialog is answered as a user would, with its one button.
  if (view.title == "Marquill Error") PostMessageW(window, WM_CLOSE, 0, 0);
  // The error dialog leaves here too, so the watcher is not shown it.
  if (view.title != "Corvanta Marquill") return TRUE;
  if (*closer.watch) (*closer.watch)(window);
  if (view.close_button_shown && closer.when_complete == WhenComplete::close) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

}  // namespace

std::string wait_for_text(const fs::path& file) {
  using namespace std::chrono_literals;
  // Only the sleeps are counted, 600 of them at most; the time spent reading comes on top.
  for (auto waited = 0ms; waited < 30s; waited += 50ms) {
    const std::string text = read_file(file);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

fs::path marquill_executable() {
  return path_from_utf8(MARQUILL_EXECUTABLE);
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ScopedWorkingFolder::ScopedWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
  fs::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  // A destructor must not throw, so a folder that cannot be entered again is passed over.
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

ProgramRun run_closing_window(const std::vector<std::string>& argv, const WindowWatcher& watch,
                              WhenComplete when_complete) {
  Expected<ChildProcess> started =
      ChildProcess::start(argv, {ChildStream::pipe, ChildStream::discard});
  if (!started) return {.status = -1, .out = started.error().message(), .err = {}};
  ChildProcess* child = &*started;
  const Closer closer{
      .program = path_from_utf8(argv.front()).make_preferred().lexically_normal().wstring(),
      .watch = &watch,
      .when_complete = when_complete};
  std::atomic<bool> ended = false;
  // The polling must run while the output is drained: the window holds the program open, and the
  // drain below has no time limit.
  std::thread user([&ended, &closer] {
    while (!ended) {
      EnumWindows(watch_and_close_if_complete, reinterpret_cast<LPARAM>(&closer));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  ProgramRun run;
  // Draining comes before waiting, since a child that fills the pipe would block and never exit.
  child->drain(
      [&](std::span<const std::uint8_t> bytes) { run.out.append(bytes.begin(), bytes.end()); }, {},
      std::nullopt);
  run.status = child->wait();
  // The thread refers to closer, ended and the caller's watcher, so it is joined before any of
  // them goes away.
  ended = true;
  user.join();
  return run;
}

DWORD process_of(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  return process_id;
}

int press_ctrl_c(DWORD process_id) {
  const fs::path helper = executable_path().parent_path() / "console_ctrl_c.exe";
  return run_to_end({path_to_utf8(helper), std::to_string(process_id)}, {}, {}, {},
                    std::chrono::seconds(20))
      .status;
}

bool save_window_picture(HWND window, const fs::path& file) {
  RECT client{};
  if (!GetClientRect(window, &client)) return false;
  POINT corner{0, 0};
  ClientToScreen(window, &corner);
  const int width = client.right;
  const int height = client.bottom;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, corner.x, corner.y, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context.
  SelectObject(memory, previous);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;  // rows from the bottom up, as BMP files keep them
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of four bytes: a width of 101 takes 303 bytes, rounded up to
  // 304.
  const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  std::string pixels(row * static_cast<std::size_t>(height), '\0');
  const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // Checked only now, so that the bitmap and both contexts are released on failure too.
  if (rows != height) return false;
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  header.bfOffBits = sizeof(header) + sizeof(info);
  header.bfSize = static_cast<DWORD>(header.bfOffBits + pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  out.write(reinterpret_cast<const char*>(&info), sizeof(info));
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(out);
}

}  // namespace marquill::testing
