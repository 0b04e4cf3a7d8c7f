// The POSIX half of the test support: stand-ins written as shell scripts, the clip tool, and
// programs run through env and setpriv.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "core/text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "test_support.h"

namespace marquill::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  path_ = fs::temp_directory_path() /
          ("marquill-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path test_ffmpeg() {
  return MARQUILL_TEST_FFMPEG;
}
fs::path clip_tool() {
  return MARQUILL_CLIP_TOOL;
}

fs::path fake_ffmpeg() {
  return MARQUILL_FAKE_FFMPEG;
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

fs::path tree_ffmpeg(const fs::path& source_dir) {
  const fs::path ffmpeg = source_dir / "linux" / "ffmpeg";
  std::error_code ignored;
  if (fs::exists(ffmpeg, ignored)) return ffmpeg;
  return find_program("ffmpeg");
}

std::string why_no_tree_ffmpeg(const fs::path& source_dir) {
  if (!tree_ffmpeg(source_dir).empty()) return {};
  return (source_dir / "linux" / "ffmpeg").string() +
         " is missing or leads nowhere, and PATH has no ffmpeg: scripts/run and scripts/test "
         "make the link";
}

ProgramRun run_on_terminal(const fs::path& folder, const std::string& program,
                           const std::string& arguments) {
  const std::string command = concatenated({"'", program, "' ", arguments});
  return run_program_in(folder, {"TERM=xterm", "/usr/bin/script", "-qfec", command, "/dev/null"});
}

std::string run_in(const fs::path& folder, const std::vector<std::string>& env_and_args) {
  std::vector<std::string> argv = {"/usr/bin/env", "-C", folder.string()};
  argv.insert(argv.end(), env_and_args.begin(), env_and_args.end());
  auto out = program_output(argv);
  return std::string(out.begin(), out.end());
}

ProgramRun run_program_in(const fs::path& folder, const std::vector<std::string>& env_and_args) {
  std::vector<std::string> argv = {"/usr/bin/env", "-C", folder.string()};
  argv.insert(argv.end(), env_and_args.begin(), env_and_args.end());
  ProgramRun result;
  auto into = [](std::string& text) {
    return
        [&text](std::span<const std::uint8_t> bytes) { text.append(bytes.begin(), bytes.end()); };
  };
  const ChildRun run =
      run_to_end(argv, {ChildStream::pipe, ChildStream::pipe}, into(result.out), into(result.err));
  EXPECT_FALSE(run.start_error) << run.start_error.message();
  result.status = run.status;
  return result;
}

namespace {

// The clip tool run to its end; whether it made the clip, the test failed when not.
bool run_clip_tool(const fs::path& out, const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv = {path_to_utf8(clip_tool()), "--out", path_to_utf8(out),
                                   "--ffmpeg", path_to_utf8(test_ffmpeg())};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  const bool made = run_program(argv) == 0 && fs::exists(out);
  EXPECT_TRUE(made) << "clip tool failed for " << out;
  return made;
}

// A short name for the text.
std::string name_of(const std::string& text) {
  Sha256 sum;
  sum.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return sum.hex().value_or("unsummed").substr(0, 16);
}

// The folder of the clips that this build's clip tool makes with the FFmpeg there is now. Each
// relink of the clip tool starts a folder afresh, and the first test to make it removes those of
// the builds before.
fs::path shared_clips() {
  std::string makers;
  for (const fs::path& program : {clip_tool(), fs::canonical(test_ffmpeg())}) {
    makers += concatenated({program.string(), "\n", std::to_string(fs::file_size(program)), "\n",
                            std::to_string(fs::last_write_time(program).time_since_epoch().count()),
                            "\n"});
  }
  const fs::path all = MARQUILL_SHARED_CLIPS;
  const fs::path folder = all / name_of(makers);
  std::error_code error;
  if (fs::create_directories(folder, error)) {
    for (const auto& entry : fs::directory_iterator(all, error)) {
      if (entry.path() != folder) fs::remove_all(entry.path(), error);
    }
  }
  return folder;
}

// Waits for the lock for up to the time: the test that holds it is making the same clip.
FileLock lock_within(const fs::path& file, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    FileLock lock = FileLock::try_lock(file);
    if (lock.state() != FileLock::State::taken || std::chrono::steady_clock::now() > deadline) {
      return lock;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// A test run as another user may not write the build tree; it makes its clips itself.
void make_clip(const fs::path& out, const std::vector<std::string>& extra_args) {
  const fs::path folder = shared_clips();
  std::string arguments;
  for (const std::string& arg : extra_args) arguments += arg + '\0';
  const std::string name = name_of(arguments);
  const FileLock lock = lock_within(folder / (name + ".lock"), std::chrono::seconds(120));
  if (lock.state() != FileLock::State::held) {
    run_clip_tool(out, extra_args);
    return;
  }
  const fs::path clip = folder / (name + ".mp4");
  // Made under another name and renamed whole, so that a test cut off leaves no half a clip.
  if (!fs::exists(clip)) {
    const fs::path part = folder / (name + ".part.mp4");
    if (!run_clip_tool(part, extra_args)) return;
    fs::rename(part, clip);
  }
  fs::copy_file(clip, out, fs::copy_options::overwrite_existing);
}

bool rerun_without_root() {
  if (::geteuid() != 0) return false;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  // A copy in a folder of its own, since the build tree may lie where only root can go.
  TempDir copy;
  fs::permissions(copy.path(), fs::perms::all, fs::perm_options::add);
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy / "tests");
  auto out = program_output({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             (copy / "tests").string(), filter});
  std::string report(out.begin(), out.end());
  EXPECT_NE(report.find("[  PASSED  ] 1 test."), std::string::npos)
      << "the test, run as an unprivileged user, did not pass:\n"
      << report;
  return true;
}

void write_script(const fs::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace marquill::testing
