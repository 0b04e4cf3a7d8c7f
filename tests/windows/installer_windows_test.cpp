// The installer as its user meets it: installed silently, the program started from its "Send To"
// shortcut on two clips, then uninstalled. scripts/lib/windows_tests.sh builds the installer with
// the FFmpeg for Windows it built in it and runs this test alone, in a Wine prefix made fresh for
// it; elsewhere it skips, since it installs into the user's own folders.
//   MARQUILL_INSTALLER  marquill-{version}-setup.exe
//   MARQUILL_CLIPS      the clips of the real FFmpeg's test: dock.mp4 and an HEVC clip

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "mp4/file_check.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "progress/progress_window.h"
#include "test_support.h"
#include "windows_support.h"

namespace marquill {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const wchar_t* const kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorvantaMarquill";

std::optional<fs::path> setting(const char* name) {
  std::optional<std::string> value = environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return path_from_utf8(*value);
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  fs::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// What Explorer reads from a shortcut to start its program.
struct Shortcut {
  fs::path target;
  fs::path working_folder;
  std::wstring arguments;
};

std::optional<Shortcut> read_shortcut(const fs::path& link) {
  IShellLinkW* shell_link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell_link)))) {
    return std::nullopt;
  }
  std::optional<Shortcut> shortcut;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    std::wstring target(MAX_PATH, L'\0');
    std::wstring folder(MAX_PATH, L'\0');
    std::wstring arguments(INFOTIPSIZE, L'\0');
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
        SUCCEEDED(shell_link->GetPath(target.data(), MAX_PATH, nullptr, SLGP_RAWPATH)) &&
        SUCCEEDED(shell_link->GetWorkingDirectory(folder.data(), MAX_PATH)) &&
        SUCCEEDED(shell_link->GetArguments(arguments.data(), INFOTIPSIZE))) {
      shortcut = Shortcut{target.c_str(), folder.c_str(), arguments.c_str()};
    }
    file->Release();
  }
  shell_link->Release();
  return shortcut;
}

std::optional<std::wstring> uninstall_entry(const wchar_t* value) {
  std::wstring text(1024, L'\0');
  DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, value, RRF_RT_REG_SZ, nullptr, text.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(text.c_str());
}

bool uninstall_key_exists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Every file below the folder, named relative to it with forward slashes.
std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) {
      const std::u8string name = entry.path().lexically_relative(folder).generic_u8string();
      files.insert(std::string(name.begin(), name.end()));
    }
  }
  return files;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

// Runs an installer or uninstaller to its end; its exit status, or what kept it from starting.
::testing::AssertionResult runs_to_success(const std::vector<std::string>& argv) {
  const ChildRun run = run_to_end(argv, {}, {}, {});
  if (run.start_error) {
    return ::testing::AssertionFailure() << argv[0] << ": " << run.start_error.message();
  }
  if (run.status != 0) return ::testing::AssertionFailure() << argv[0] << " ended " << run.status;
  return ::testing::AssertionSuccess();
}

// The uninstaller copies itself into the temporary folder and lets its first process end at
// once; its work is done when the entry in the apps list, removed last, has gone.
bool wait_for_uninstall() {
  using namespace std::chrono_literals;
  for (auto waited = 0ms; waited < 60s; waited += 100ms) {
    if (!uninstall_key_exists()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    installer_ = setting("MARQUILL_INSTALLER");
    clips_ = setting("MARQUILL_CLIPS");
    if (!installer_ || !clips_) {
      GTEST_SKIP() << "scripts/lib/windows_tests.sh builds the installer and runs this test in a "
                      "Wine prefix of its own";
    }
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override {
    if (installer_) CoUninitialize();
  }

  std::optional<fs::path> installer_;
  std::optional<fs::path> clips_;
};

TEST_F(Installer, InstallsPerUserCaptionsWhatSendToSendsAndUninstallsAllButTheUsersFiles) {
  ASSERT_TRUE(runs_to_success({path_to_utf8(*installer_), "/S"}));

  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "Corvanta Marquill";
  const fs::path program = install / "bin" / "marquill.exe";
  EXPECT_EQ(files_below(install),
            (std::set<std::string>{"FFmpeg-COPYING.txt", "FFmpeg-NOTICE.txt", "README.txt",
                                   "Uninstall.exe", "bin/ffmpeg.exe", "bin/marquill.exe",
                                   "marquill.png"}));
  // The GPL, and the MIT licence of the NVENC headers that ffmpeg.exe is built with.
  const std::string licences = testing::read_file(install / "FFmpeg-COPYING.txt");
  EXPECT_NE(licences.find("GNU GENERAL PUBLIC LICENSE"), std::string::npos);
  EXPECT_NE(licences.find("Copyright: 2010-2019, NVIDIA Corporation"), std::string::npos);
  EXPECT_NE(licences.find("Permission is hereby granted, free of charge"), std::string::npos);

  const fs::path start_menu_link = known_folder(FOLDERID_Programs) / "Corvanta Marquill.lnk";
  const std::optional<Shortcut> start_menu = read_shortcut(start_menu_link);
  ASSERT_TRUE(start_menu) << start_menu_link;
  EXPECT_TRUE(same_file(start_menu->target, program)) << start_menu->target;
  EXPECT_TRUE(same_file(start_menu->working_folder, known_folder(FOLDERID_Videos)))
      << start_menu->working_folder;

  const fs::path watch_link = known_folder(FOLDERID_Programs) / "Watch my Videos folder.lnk";
  const std::optional<Shortcut> watch = read_shortcut(watch_link);
  ASSERT_TRUE(watch) << watch_link;
  EXPECT_TRUE(same_file(watch->target, program)) << watch->target;
  EXPECT_TRUE(same_file(watch->working_folder, known_folder(FOLDERID_Videos)))
      << watch->working_folder;
  EXPECT_EQ(watch->arguments, L"--watch");

  const fs::path send_to_link = known_folder(FOLDERID_SendTo) / "Caption with Marquill.lnk";
  const std::optional<Shortcut> send_to = read_shortcut(send_to_link);
  ASSERT_TRUE(send_to) << send_to_link;
  EXPECT_TRUE(same_file(send_to->target, program)) << send_to->target;
  EXPECT_TRUE(same_file(send_to->working_folder, install / "bin")) << send_to->working_folder;
  EXPECT_EQ(send_to->arguments, L"");
  const fs::path same_size_link =
      known_folder(FOLDERID_SendTo) / "Caption with Marquill (same size).lnk";
  const std::optional<Shortcut> same_size = read_shortcut(same_size_link);
  ASSERT_TRUE(same_size) << same_size_link;
  EXPECT_TRUE(same_file(same_size->target, program)) << same_size->target;
  EXPECT_EQ(same_size->arguments, L"--size source");

  EXPECT_EQ(uninstall_entry(L"DisplayName"), L"Corvanta Marquill");
  EXPECT_EQ(uninstall_entry(L"QuietUninstallString"),
            L"\"" + (install / "Uninstall.exe").wstring() + L"\" /S");

  // As Explorer starts it: in the shortcut's working folder, each selected file its own argument.
  // A video beside them that was not selected stays as it is.
  TempDir dir;
  const fs::path videos = dir / "videos";
  fs::copy(*clips_, videos);
  std::vector<std::string> argv{path_to_utf8(send_to->target)};
  // The copies and their record table, which the uninstaller leaves as they are.
  std::set<std::string> expected_copies{"captions.csv"};
  for (const auto& clip : fs::directory_iterator(videos)) {
    argv.push_back(path_to_utf8(clip.path()));
    expected_copies.insert(path_to_utf8(clip.path().stem()) + "_overlay.mp4");
  }
  ASSERT_EQ(argv.size(), 3u);
  fs::copy_file(videos / "dock.mp4", videos / "not selected.mp4");
  testing::ProgramRun run;
  std::optional<WindowView> completion;
  {
    testing::ScopedWorkingFolder here(send_to->working_folder);
    run = testing::run_closing_window(argv, [&](HWND window) {
      const WindowView view = view_of(window);
      if (view.close_button_shown) completion = view;
    });
  }
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_TRUE(completion) << "the window never reached its completion state";
  EXPECT_EQ(completion->status, "2 / 2 (100%)");
  const std::set<std::string> copies = files_below(videos / "with_overlay");
  EXPECT_EQ(copies, expected_copies);
  EXPECT_FALSE(fs::exists(send_to->working_folder / "with_overlay"));
  const std::string log = testing::read_file(install / "bin" / "overlay_log.txt");
  EXPECT_NE(log.find("] Processing 2 selected video(s)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] [  OK  ] Success: 2  [ SKIP ] Skipped: 0  [ FAIL ] Failed: 0\n"),
            std::string::npos)
      << log;

  // The second entry, as Explorer starts it: its own arguments, then the selected files.
  const fs::path same_size_videos = dir / "same size";
  fs::copy(*clips_, same_size_videos);
  std::vector<std::string> same_size_argv{path_to_utf8(same_size->target), "--size", "source"};
  for (const auto& clip : fs::directory_iterator(same_size_videos)) {
    same_size_argv.push_back(path_to_utf8(clip.path()));
  }
  {
    testing::ScopedWorkingFolder here(same_size->working_folder);
    run = testing::run_closing_window(same_size_argv, [](HWND) {});
  }
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string table = testing::read_file(same_size_videos / "with_overlay" / "captions.csv");
  std::size_t capped = 0;
  // The size setting is the row's last column but the encoder's.
  for (std::size_t at = table.find(",source,libx264\r\n"); at != std::string::npos;
       at = table.find(",source,libx264\r\n", at + 1)) {
    ++capped;
  }
  EXPECT_EQ(capped, 2u) << table;

  ASSERT_TRUE(runs_to_success({path_to_utf8(install / "Uninstall.exe"), "/S"}));
  ASSERT_TRUE(wait_for_uninstall());
  EXPECT_EQ(files_below(install), (std::set<std::string>{"bin/overlay_log.txt"}));
  EXPECT_FALSE(fs::exists(start_menu_link));
  EXPECT_FALSE(fs::exists(watch_link));
  EXPECT_FALSE(fs::exists(send_to_link));
  EXPECT_FALSE(fs::exists(same_size_link));
  EXPECT_EQ(files_below(videos / "with_overlay"), copies);
}

// The watcher, started as its Start-menu entry starts it but on a folder of the test's own: a clip
// copied in is captioned, the window shows the copy, and closing it ends the watch with success.
TEST_F(Installer, WatcherCaptionsAClipCopiedInAndClosingItsWindowEndsIt) {
  ASSERT_TRUE(runs_to_success({path_to_utf8(*installer_), "/S"}));
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "Corvanta Marquill";
  TempDir dir;
  const fs::path videos = dir / "watched";
  fs::create_directories(videos);
  const fs::path copy = videos / "with_overlay" / "dock_overlay.mp4";
  bool copied_in = false;
  std::atomic<bool> closed = false;
  std::optional<WindowView> watching;
  const testing::ProgramRun run = testing::run_closing_window(
      {path_to_utf8(install / "bin" / "marquill.exe"), "--watch", "--settle", "1",
       path_to_utf8(videos)},
      [&](HWND window) {
        if (!copied_in) {
          fs::copy_file(*clips_ / "dock.mp4", dir / "dock.mp4");
          fs::rename(dir / "dock.mp4", videos / "dock.mp4");
          copied_in = true;
        }
        const WindowView view = view_of(window);
        if (closed || view.time != "Last copy: dock_overlay.mp4") return;
        watching = view;
        PostMessageW(window, WM_CLOSE, 0, 0);
        closed = true;
      },
      testing::WhenComplete::leave);
  ASSERT_TRUE(closed.load()) << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(watching->stats, tallies_text(1, 0, 0));
  EXPECT_TRUE(check_mp4_file(copy).whole());
  const std::string log = testing::read_file(install / "bin" / "overlay_log.txt");
  EXPECT_NE(log.find("] Watching 1 folder(s)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] Processing cancelled by user\n"), std::string::npos) << log;
  ASSERT_TRUE(runs_to_success({path_to_utf8(install / "Uninstall.exe"), "/S"}));
  ASSERT_TRUE(wait_for_uninstall());
}

}  // namespace
}  // namespace marquill
