#include <set>
#include <system_error>

#include "platform/folder_watch.h"
#include "platform/interrupt.h"
#include "platform/text_win32.h"

namespace marquill {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

// The system fills this while the program waits; too small a buffer loses news, which a rescan
// then makes up for.
constexpr DWORD kBufferBytes = 64 * 1024;

// One folder's tree, watched whole by the system, and the read that is pending on it.
struct WatchedTree {
  fs::path root;
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  alignas(DWORD) BYTE buffer[kBufferBytes];

  ~WatchedTree() {
    if (folder != INVALID_HANDLE_VALUE) {
      CancelIoEx(folder, &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(folder, &overlapped, &ignored, TRUE);
      CloseHandle(folder);
    }
    if (event) CloseHandle(event);
  }

  bool ask() {
    ResetEvent(event);
    overlapped = {};
    overlapped.hEvent = event;
    return ReadDirectoryChangesW(folder, buffer, kBufferBytes, TRUE, kChanges, nullptr, &overlapped,
                                 nullptr) != 0;
  }
};

}  // namespace

struct FolderWatch::State {
  LeftOut left_out;
  std::vector<std::unique_ptr<WatchedTree>> trees;

  // Whether the path lies in, or is, a folder left out below the tree's root.
  bool in_left_out(const fs::path& root, const fs::path& path) const {
    if (!left_out) return false;
    for (fs::path at = path; at != root && at.has_relative_path() && at != at.parent_path();
         at = at.parent_path()) {
      if (left_out(at)) return true;
    }
    return false;
  }

  void take(WatchedTree& tree, DWORD bytes, News& news) {
    if (bytes == 0) {
      news.lost_track = true;  // the buffer overflowed
      return;
    }
    for (DWORD at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(tree.buffer + at);
      const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      const fs::path path = tree.root / fs::path(name);
      if (!in_left_out(tree.root, path)) news.changed.push_back(path);
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
};

FolderWatch::FolderWatch(LeftOut left_out) : state_(std::make_unique<State>()) {
  state_->left_out = std::move(left_out);
}

FolderWatch::~FolderWatch() = default;
FolderWatch::FolderWatch(FolderWatch&&) noexcept = default;
FolderWatch& FolderWatch::operator=(FolderWatch&&) noexcept = default;

// Opened with every share mode, so that the watch never keeps anyone from renaming or removing
// the folder or what lies in it.
Error FolderWatch::add(const fs::path& folder) {
  for (const auto& tree : state_->trees) {
    if (tree->root == folder) return {};
  }
  auto tree = std::make_unique<WatchedTree>();
  tree->root = folder;
  tree->folder = CreateFileW(
      folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (tree->folder == INVALID_HANDLE_VALUE) {
    return Error(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  tree->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!tree->event || !tree->ask()) {
    return Error(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  state_->trees.push_back(std::move(tree));
  return {};
}

bool FolderWatch::reports_changes() const {
  return !state_->trees.empty();
}

FolderWatch::News FolderWatch::wait(std::chrono::milliseconds time) {
  News news;
  if (!reports_changes()) {
    sleep_unless_stopped(time);
    return news;
  }
  std::vector<HANDLE> handles;
  for (const auto& tree : state_->trees) handles.push_back(tree->event);
  if (interruption_event()) handles.push_back(interruption_event());
  const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                             FALSE, static_cast<DWORD>(time.count()));
  if (woken == WAIT_TIMEOUT || woken == WAIT_FAILED) return news;
  // Every tree with news is read, not only the one that woke the wait. A tree whose folder went
  // away is dropped; the rescan that follows finds what changed.
  for (auto it = state_->trees.begin(); it != state_->trees.end();) {
    WatchedTree& tree = **it;
    DWORD bytes = 0;
    if (!GetOverlappedResult(tree.folder, &tree.overlapped, &bytes, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) {
        ++it;
        continue;
      }
      news.lost_track = true;
    } else {
      state_->take(tree, bytes, news);
    }
    if (tree.ask()) {
      ++it;
    } else {
      news.lost_track = true;
      it = state_->trees.erase(it);
    }
  }
  std::set<fs::path> unique(news.changed.begin(), news.changed.end());
  news.changed.assign(unique.begin(), unique.end());
  return news;
}

}  // namespace marquill
