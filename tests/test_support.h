#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/output_file.h"

namespace marquill::testing {

// The caption font the set-up scripts install.
inline const std::filesystem::path kLiberation =
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

// A log that keeps its entries in memory, with the console captured too.
struct CapturedLog {
  std::vector<std::string> entries;  // messages as given to log(), without timestamps
  std::string console;               // everything written to the console
  LogTarget target;

  explicit CapturedLog(std::filesystem::path log_file = {});
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  bool has(std::string_view entry) const;
  // Index of the first entry equal to the text, or -1.
  long index_of(std::string_view entry) const;
};

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The installed ffmpeg the tests run for real, and the project's clip tool.
std::filesystem::path test_ffmpeg();
std::filesystem::path clip_tool();

// The stand-in for FFmpeg built with the suite (tests/fake_ffmpeg.cpp), driven by FAKE_FFMPEG_*
// environment variables.
std::filesystem::path fake_ffmpeg();

// Arguments that a command line or a shell would quote, escape or expand, and ones that must
// pass untouched.
inline const std::vector<std::string> kHardArguments = {
    "plain",
    "",
    "two words",
    "tab\there",
    "new\nline",
    "a \"quoted\" word",
    "it's",
    "\"",
    "\"\"",
    "back\\slash",
    "C:\\Folder With Space\\",
    "trailing\\",
    "trailing\\\\",
    "slash before quote\\\"",
    "\\\\server\\share\\clip.mp4",
    "ends in space ",
    "caf\xC3\xA9",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
    "\xF0\x9F\x98\x80 outside the BMP",
    "%PATH% $HOME ^& | < > ! *?",
    "drawtext=fontfile='C\\:/Windows/Fonts/arial.ttf':text='Dock 2'",
};

// The NUL-terminated strings of a file, as the stand-in writes the arguments it received.
std::vector<std::string> nul_terminated_strings(const std::filesystem::path& file);

// Sets the variable in this process's environment, which children inherit; nothing removes it.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

// Sets environment variables for as long as it lives, then gives them back their old values.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::initializer_list<std::pair<std::string, std::string>> settings);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The FFmpeg the program run from the source tree at source_dir uses: the tree's link, else the
// first on PATH; empty when there is none.
std::filesystem::path tree_ffmpeg(const std::filesystem::path& source_dir);

// Why the program, run from the source tree at source_dir, would find no FFmpeg; empty when it
// finds one.
std::string why_no_tree_ffmpeg(const std::filesystem::path& source_dir);

// Skips a test of the program run from its source tree, saying why, when that finds no FFmpeg.
#define MARQUILL_SKIP_WITHOUT_TREE_FFMPEG()                                                 \
  if (const std::string why = ::marquill::testing::why_no_tree_ffmpeg(MARQUILL_SOURCE_DIR); \
      !why.empty())                                                                         \
  GTEST_SKIP() << why

// The whole content of a file.
std::string read_file(const std::filesystem::path& file);

// Makes the file hold exactly these bytes.
void write_file(const std::filesystem::path& file, const std::string& bytes);

// Opens a folder for output, failing the test when it does not open.
OutputFolder open_output_folder(const std::filesystem::path& path);

// Runs build/marquill (or another program) in the folder with "NAME=value" settings added to
// its environment, standard input empty; returns its standard output.
std::string run_in(const std::filesystem::path& folder,
                   const std::vector<std::string>& env_and_args);

// How a program run in a folder ended, and what it wrote.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// As run_in, keeping the exit status and standard error too.
ProgramRun run_program_in(const std::filesystem::path& folder,
                          const std::vector<std::string>& env_and_args);

// As run_program_in, with the program (and its arguments, as one shell command line) on a
// terminal of its own that script(1) makes, as a user at a terminal runs it.
ProgramRun run_on_terminal(const std::filesystem::path& folder, const std::string& program,
                           const std::string& arguments);

// Runs a program to its end with both outputs discarded, handing it the open files given;
// returns its exit status (-1 when it could not be started).
int run_program(const std::vector<std::string>& argv, std::vector<std::intptr_t> handed = {});

// Runs a program and returns its whole standard output.
std::vector<unsigned char> program_output(const std::vector<std::string>& argv);

// Makes a clip with the clip tool; extra arguments are passed through. Fails the test on error.
// The clip tool and FFmpeg give the same bytes for the same arguments, so a clip is made once in
// the build tree for every test that asks for one like it (each test runs as a process of its
// own) and copied to out from there.
void make_clip(const std::filesystem::path& out, const std::vector<std::string>& extra_args);

// Root may write anywhere, so a test of a refused write runs itself again as an unprivileged
// user. Returns true in the root process, after checking that the rerun passed.
bool rerun_without_root();

// Writes an executable shell script, for stand-ins that fail on purpose.
void write_script(const std::filesystem::path& file, const std::string& body);

}  // namespace marquill::testing
