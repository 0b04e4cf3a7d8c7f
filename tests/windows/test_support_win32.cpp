// The Windows half of the test support: its temporary folders, the stand-in beside the suite and
// the environment. The POSIX stand-ins (shell scripts, setpriv, env -C) stay with the Linux suite.

#include <random>

#include "platform/paths.h"
#include "platform/text_win32.h"
#include "test_support.h"

namespace marquill::testing {

namespace fs = std::filesystem;

// The name holds a character outside every ANSI code page, so that each test that works in the
// folder also checks that the paths it touches go through the wide-character API.
TempDir::TempDir() {
  std::random_device random;
  path_ = fs::temp_directory_path() /
          path_from_utf8("marquill-test-\xE2\x98\x82-" + std::to_string(GetCurrentProcessId()) +
                         "-" + std::to_string(random()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path fake_ffmpeg() {
  return executable_path().parent_path() / "fake_ffmpeg.exe";
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

}  // namespace marquill::testing
