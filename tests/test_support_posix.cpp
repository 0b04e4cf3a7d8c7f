// The POSIX half of the test support: stand-ins written as shell scripts, the clip tool, and
// programs run through env and setpriv.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "core/text.h"
#include "platform/paths.h"
#include "platform/process.h"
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

void make_clip(const fs::path& out, const std::vector<std::string>& extra_args) {
  std::vector<std::string> argv = {path_to_utf8(clip_tool()), "--out", path_to_utf8(out),
                                   "--ffmpeg", path_to_utf8(test_ffmpeg())};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  ASSERT_EQ(run_program(argv), 0) << "clip tool failed for " << out;
  ASSERT_TRUE(fs::exists(out));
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
