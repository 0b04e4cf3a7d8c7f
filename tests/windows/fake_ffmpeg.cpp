// Stands in for ffmpeg.exe in the Windows tests. Its arguments are the payload under test, so
// what it does is set through the environment:
//   FAKE_FFMPEG_ARGS_TO        file to receive the arguments after its own name, as the C
//                              runtime parsed them: UTF-8, each followed by a NUL byte
//   FAKE_FFMPEG_SHELL_ARGS_TO  the same, as CommandLineToArgvW parses them (FFmpeg's own way)
//   FAKE_FFMPEG_STDOUT_FROM    file whose bytes are copied to standard output
//   FAKE_FFMPEG_OUT            text for standard output, written in pieces split at '|' with a
//                              pause of 50 ms between them
//   FAKE_FFMPEG_OUT_BYTES      that many bytes for standard output and, taking turns with it in
//   FAKE_FFMPEG_ERR_BYTES      blocks of 4 KiB, that many for standard error
//   FAKE_FFMPEG_WRITE_OUTPUT   when set, writes the smallest whole MP4 with a video track to the
//                              file named by the last argument (after a "file:" prefix), as
//                              FFmpeg writes its output there (unless it is "-")
//   FAKE_FFMPEG_PID_TO         file to receive its process id, in decimal
//   FAKE_FFMPEG_STREAM_PID_TO  the same, written first, only when asked for a video stream
//                              ("-bsf:v"); then it writes to standard output without end, as
//                              FFmpeg copying a long recording does
//   FAKE_FFMPEG_SLEEP_MS       a pause before it ends
//   FAKE_FFMPEG_ENCODE_SLEEP_MS  a pause before it ends, only when asked to encode ("-vf")
//   FAKE_FFMPEG_EXIT           its exit status

#include <windows.h>

// After windows.h: shellapi.h does not include it itself.
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::optional<std::wstring> setting(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

std::uint64_t number_setting(const wchar_t* name) {
  return std::wcstoull(setting(name).value_or(L"0").c_str(), nullptr, 10);
}

std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

void write_all(DWORD stream, std::string_view bytes) {
  HANDLE handle = GetStdHandle(stream);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

void record_arguments(const wchar_t* setting_name, int argc, wchar_t** argv) {
  std::optional<std::wstring> file = setting(setting_name);
  if (!file) return;
  std::ofstream out(std::filesystem::path(*file), std::ios::binary);
  for (int i = 1; i < argc; ++i) out << utf8(argv[i]) << '\0';
}

void record_shell_arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  record_arguments(L"FAKE_FFMPEG_SHELL_ARGS_TO", count, argv);
  LocalFree(argv);
}

void copy_file_to_stdout() {
  std::optional<std::wstring> file = setting(L"FAKE_FFMPEG_STDOUT_FROM");
  if (!file) return;
  std::ifstream in(std::filesystem::path(*file), std::ios::binary);
  write_all(STD_OUTPUT_HANDLE, std::string(std::istreambuf_iterator<char>(in), {}));
}

void write_text_in_pieces() {
  std::string text = utf8(setting(L"FAKE_FFMPEG_OUT").value_or(L""));
  for (std::size_t start = 0; start < text.size();) {
    std::size_t bar = std::min(text.find('|', start), text.size());
    write_all(STD_OUTPUT_HANDLE, std::string_view(text).substr(start, bar - start));
    if (bar < text.size()) Sleep(50);
    start = bar + 1;
  }
}

// Turns between the two streams, so that a reader that waits for one stream to end before it
// reads the other leaves this program blocked on a full pipe.
void write_byte_counts() {
  std::uint64_t out = number_setting(L"FAKE_FFMPEG_OUT_BYTES");
  std::uint64_t err = number_setting(L"FAKE_FFMPEG_ERR_BYTES");
  const std::string block(4096, 'x');
  while (out > 0 || err > 0) {
    for (auto [stream, left] : {std::pair{STD_OUTPUT_HANDLE, &out}, {STD_ERROR_HANDLE, &err}}) {
      std::uint64_t size = std::min<std::uint64_t>(*left, block.size());
      write_all(stream, std::string_view(block).substr(0, size));
      *left -= size;
    }
  }
}

std::string box(const std::string& type, const std::string& content) {
  const auto size = static_cast<std::uint32_t>(8 + content.size());
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
  return out + type + content;
}

// ftyp, a moov with a movie header (1 s at a timescale of 1000) and one video track, an mdat.
std::string smallest_mp4() {
  const std::string mvhd = box("mvhd", std::string(12, '\0') + std::string("\0\0\x03\xE8", 4) +
                                           std::string("\0\0\x03\xE8", 4) + std::string(80, '\0'));
  const std::string hdlr = box("hdlr", std::string(8, '\0') + "vide" + std::string(13, '\0'));
  const std::string trak = box("trak", box("mdia", hdlr));
  return box("ftyp", "isom" + std::string(4, '\0')) + box("moov", mvhd + trak) +
         box("mdat", "encoded");
}

void write_output_file(int argc, wchar_t** argv) {
  if (!setting(L"FAKE_FFMPEG_WRITE_OUTPUT") || argc < 2) return;
  std::wstring_view last = argv[argc - 1];
  if (last.starts_with(L"file:")) last.remove_prefix(5);
  if (last != L"-") std::ofstream(std::filesystem::path(last), std::ios::binary) << smallest_mp4();
}

void write_process_id() {
  if (std::optional<std::wstring> file = setting(L"FAKE_FFMPEG_PID_TO")) {
    std::ofstream(std::filesystem::path(*file)) << GetCurrentProcessId();
  }
}

bool asked_for(int argc, wchar_t** argv, std::wstring_view option) {
  return std::any_of(argv, argv + argc, [&](const wchar_t* arg) { return arg == option; });
}

void stream_without_end(int argc, wchar_t** argv) {
  const std::optional<std::wstring> file = setting(L"FAKE_FFMPEG_STREAM_PID_TO");
  if (!file || !asked_for(argc, argv, L"-bsf:v")) return;
  std::ofstream(std::filesystem::path(*file)) << GetCurrentProcessId();
  const std::string block(65536, 'x');
  for (;;) write_all(STD_OUTPUT_HANDLE, block);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  stream_without_end(argc, argv);
  record_arguments(L"FAKE_FFMPEG_ARGS_TO", argc, argv);
  record_shell_arguments();
  copy_file_to_stdout();
  write_text_in_pieces();
  write_byte_counts();
  write_output_file(argc, argv);
  write_process_id();
  Sleep(static_cast<DWORD>(number_setting(L"FAKE_FFMPEG_SLEEP_MS")));
  if (asked_for(argc, argv, L"-vf"))
    Sleep(static_cast<DWORD>(number_setting(L"FAKE_FFMPEG_ENCODE_SLEEP_MS")));
  return static_cast<int>(number_setting(L"FAKE_FFMPEG_EXIT"));
}
