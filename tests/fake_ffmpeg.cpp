// Stands in for FFmpeg in the tests of both systems. Its arguments are the payload under test, so
// what it does is set through the environment:
//   FAKE_FFMPEG_ARGS_TO        file to receive the arguments after its own name, as the C
//                              runtime parsed them: UTF-8, each followed by a NUL byte
//   FAKE_FFMPEG_ENCODE_ARGS_TO the same, only when asked to encode ("-vf"), so a question put
//                              to FFmpeg alongside the encode does not overwrite them
//   FAKE_FFMPEG_SHELL_ARGS_TO  on Windows, the same, as CommandLineToArgvW parses them (FFmpeg's
//                              own way)
//   FAKE_FFMPEG_STDOUT_FROM    file whose bytes are copied to standard output
//   FAKE_FFMPEG_OUT            text for standard output, written in pieces split at '|' with a
//                              pause of 50 ms between them
//   FAKE_FFMPEG_OUT_BYTES      that many bytes for standard output and, taking turns with it in
//   FAKE_FFMPEG_ERR_BYTES      blocks of 4 KiB, that many for standard error
//   FAKE_FFMPEG_WRITE_OUTPUT   when set, writes the smallest whole MP4 with a video track to the
//                              file named by the last argument (after a "file:" prefix), as
//                              FFmpeg writes its output there (unless it is "-")
//   FAKE_FFMPEG_PID_TO         file to receive its process id, in decimal
//   FAKE_FFMPEG_ENCODE_PID_TO  the same, only when asked to encode ("-vf")
//   FAKE_FFMPEG_STREAM_PID_TO  the same, written first, only when asked for a video stream
//                              ("-bsf:v"); then it writes to standard output without end, as
//                              FFmpeg copying a long recording does
//   FAKE_FFMPEG_SLEEP_MS       a pause before it ends
//   FAKE_FFMPEG_ENCODE_SLEEP_MS  a pause before it ends, only when asked to encode ("-vf")
//   FAKE_FFMPEG_EXIT           its exit status
//   FAKE_FFMPEG_RENAME_INPUT   when asked to encode, tries to rename its input (after "-i", less
//                              a "file:" prefix) and back, as another program would while FFmpeg
//                              reads it, and writes "renamed" or "refused" to this file
//   FAKE_FFMPEG_ENCODES_TO     file to which an encode ("-vf") appends "+" when it starts and "-"
//                              when it ends, each on a line of its own
//   FAKE_FFMPEG_FAIL_SOURCE    an encode whose source's name ends so exits with status 1

#if defined(_WIN32)
#include <windows.h>
// After windows.h: shellapi.h does not include it itself.
#include <shellapi.h>
#else
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Arguments = std::vector<std::string>;

enum class Stream { out, err };

#if defined(_WIN32)
std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

std::optional<std::string> setting(const char* name) {
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  return utf8(value);
}

void write_all(Stream stream, std::string_view bytes) {
  HANDLE handle = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

unsigned long process_id() {
  return GetCurrentProcessId();
}

Arguments arguments_of(int argc, wchar_t** argv) {
  Arguments arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(utf8(argv[i]));
  return arguments;
}
#else
std::optional<std::string> setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void write_all(Stream stream, std::string_view bytes) {
  const int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

unsigned long process_id() {
  return static_cast<unsigned long>(::getpid());
}
#endif

std::filesystem::path path_of(const std::string& utf8_name) {
  return std::filesystem::path(std::u8string(utf8_name.begin(), utf8_name.end()));
}

std::uint64_t number_setting(const char* name) {
  return std::strtoull(setting(name).value_or("0").c_str(), nullptr, 10);
}

void pause_for(std::uint64_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void record_arguments(const char* setting_name, const Arguments& arguments) {
  std::optional<std::string> file = setting(setting_name);
  if (!file) return;
  std::ofstream out(path_of(*file), std::ios::binary);
  for (std::size_t i = 1; i < arguments.size(); ++i) out << arguments[i] << '\0';
}

void record_shell_arguments() {
#if defined(_WIN32)
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  record_arguments("FAKE_FFMPEG_SHELL_ARGS_TO", arguments_of(count, argv));
  LocalFree(argv);
#endif
}

void copy_file_to_stdout() {
  std::optional<std::string> file = setting("FAKE_FFMPEG_STDOUT_FROM");
  if (!file) return;
  std::ifstream in(path_of(*file), std::ios::binary);
  write_all(Stream::out, std::string(std::istreambuf_iterator<char>(in), {}));
}

void write_text_in_pieces() {
  std::string text = setting("FAKE_FFMPEG_OUT").value_or("");
  for (std::size_t start = 0; start < text.size();) {
    std::size_t bar = std::min(text.find('|', start), text.size());
    write_all(Stream::out, std::string_view(text).substr(start, bar - start));
    if (bar < text.size()) pause_for(50);
    start = bar + 1;
  }
}

// Turns between the two streams, so that a reader that waits for one stream to end before it
// reads the other leaves this program blocked on a full pipe.
void write_byte_counts() {
  std::uint64_t out = number_setting("FAKE_FFMPEG_OUT_BYTES");
  std::uint64_t err = number_setting("FAKE_FFMPEG_ERR_BYTES");
  const std::string block(4096, 'x');
  while (out > 0 || err > 0) {
    for (auto [stream, left] : {std::pair{Stream::out, &out}, {Stream::err, &err}}) {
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

void write_output_file(const Arguments& arguments) {
  if (!setting("FAKE_FFMPEG_WRITE_OUTPUT") || arguments.size() < 2) return;
  std::string_view last = arguments.back();
  if (last.starts_with("file:")) last.remove_prefix(5);
  if (last != "-") std::ofstream(path_of(std::string(last)), std::ios::binary) << smallest_mp4();
}

void write_process_id(const char* setting_name) {
  if (std::optional<std::string> file = setting(setting_name)) {
    std::ofstream(path_of(*file)) << process_id();
  }
}

bool asked_for(const Arguments& arguments, std::string_view option) {
  return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

void stream_without_end(const Arguments& arguments) {
  const std::optional<std::string> file = setting("FAKE_FFMPEG_STREAM_PID_TO");
  if (!file || !asked_for(arguments, "-bsf:v")) return;
  std::ofstream(path_of(*file)) << process_id();
  const std::string block(65536, 'x');
  for (;;) write_all(Stream::out, block);
}

// The file named after "-i", less a "file:" prefix; a descriptor the caller handed down
// (/dev/fd/N) is followed to the file it has open.
std::optional<std::filesystem::path> input_file(const Arguments& arguments) {
  const auto input = std::find(arguments.begin(), arguments.end(), "-i");
  if (input == arguments.end() || input + 1 == arguments.end()) return std::nullopt;
  std::string_view name = *(input + 1);
  if (name.starts_with("file:")) name.remove_prefix(5);
  std::filesystem::path file = path_of(std::string(name));
#if !defined(_WIN32)
  if (name.starts_with("/dev/fd/")) {
    std::error_code error;
    const auto followed = std::filesystem::read_symlink("/proc/self/fd" / file.filename(), error);
    if (!error) file = followed;
  }
#endif
  return file;
}

void try_to_rename_input(const Arguments& arguments) {
  const std::optional<std::string> result = setting("FAKE_FFMPEG_RENAME_INPUT");
  const std::optional<std::filesystem::path> from = input_file(arguments);
  if (!result || !asked_for(arguments, "-vf") || !from) return;
  std::filesystem::path to = *from;
  to += ".moved";
  std::error_code error;
  std::filesystem::rename(*from, to, error);
  if (!error) std::filesystem::rename(to, *from, error);
  std::ofstream(path_of(*result)) << (error ? "refused" : "renamed");
}

void mark_encode(const Arguments& arguments, const char* mark) {
  const std::optional<std::string> file = setting("FAKE_FFMPEG_ENCODES_TO");
  if (file && asked_for(arguments, "-vf")) {
    std::ofstream(path_of(*file), std::ios::app) << mark << '\n';
  }
}

bool failing_source(const Arguments& arguments) {
  const std::optional<std::string> name = setting("FAKE_FFMPEG_FAIL_SOURCE");
  if (!name || !asked_for(arguments, "-vf")) return false;
  const std::optional<std::filesystem::path> input = input_file(arguments);
  return input && input->string().ends_with(*name);
}

int run(const Arguments& arguments) {
  stream_without_end(arguments);
  mark_encode(arguments, "+");
  if (failing_source(arguments)) {
    mark_encode(arguments, "-");
    return 1;
  }
  record_arguments("FAKE_FFMPEG_ARGS_TO", arguments);
  if (asked_for(arguments, "-vf")) record_arguments("FAKE_FFMPEG_ENCODE_ARGS_TO", arguments);
  record_shell_arguments();
  copy_file_to_stdout();
  write_text_in_pieces();
  write_byte_counts();
  try_to_rename_input(arguments);
  write_output_file(arguments);
  write_process_id("FAKE_FFMPEG_PID_TO");
  if (asked_for(arguments, "-vf")) write_process_id("FAKE_FFMPEG_ENCODE_PID_TO");
  pause_for(number_setting("FAKE_FFMPEG_SLEEP_MS"));
  if (asked_for(arguments, "-vf")) pause_for(number_setting("FAKE_FFMPEG_ENCODE_SLEEP_MS"));
  mark_encode(arguments, "-");
  return static_cast<int>(number_setting("FAKE_FFMPEG_EXIT"));
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
  return run(arguments_of(argc, argv));
}
#else
int main(int argc, char** argv) {
  return run(Arguments(argv, argv + argc));
}
#endif
