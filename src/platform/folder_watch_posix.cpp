#include "platform/folder_watch.h"
#include "platform/interrupt.h"

#if defined(__linux__) || defined(__APPLE__)
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "platform/held_handle.h"
#endif
#if defined(__linux__)
#include <sys/inotify.h>
#elif defined(__APPLE__)
#include <fcntl.h>
#include <sys/event.h>
#endif

namespace marquill {

namespace fs = std::filesystem;

#if defined(__linux__) || defined(__APPLE__)

namespace {

// Each folder right below the folder, links left out.
void each_folder_in(const fs::path& folder, const std::function<void(const fs::path&)>& take) {
  std::error_code error;
  for (fs::directory_iterator entries(folder, error); !error && entries != fs::directory_iterator();
       entries.increment(error)) {
    std::error_code ignored;
    if (entries->is_directory(ignored) && !entries->is_symlink(ignored)) take(entries->path());
  }
}

}  // namespace

#endif

#if defined(__linux__)

namespace {

// Writes and closes tell of files; creations and renames also of folders, which are then watched
// too. A watched folder that is removed or renamed away ends its own watch.
constexpr std::uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO |
                                  IN_MOVED_FROM | IN_DELETE | IN_MOVE_SELF | IN_ONLYDIR |
                                  IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Room for many events per read: a copy in small writes reports one for each.
constexpr std::size_t kEventBytes = 64 * 1024;

}  // namespace

struct FolderWatch::State {
  LeftOut left_out;
  HeldHandle events;                // the inotify instance
  std::map<int, fs::path> folders;  // by watch descriptor

  void add_tree(const fs::path& folder, std::error_code& first_error);
  void take(const inotify_event& event, News& news);
  void read_events(News& news);
};

void FolderWatch::State::add_tree(const fs::path& folder, std::error_code& first_error) {
  if (left_out && left_out(folder)) return;
  const int watch = ::inotify_add_watch(static_cast<int>(events.get()), folder.c_str(), kEvents);
  if (watch < 0) {
    if (!first_error) first_error = std::error_code(errno, std::generic_category());
    return;
  }
  folders[watch] = folder;
  each_folder_in(folder, [&](const fs::path& below) { add_tree(below, first_error); });
}

void FolderWatch::State::take(const inotify_event& event, News& news) {
  if (event.mask & IN_Q_OVERFLOW) {
    news.lost_track = true;
    return;
  }
  const auto folder = folders.find(event.wd);
  if (folder == folders.end()) return;
  if (event.mask & IN_IGNORED) {
    folders.erase(folder);
    return;
  }
  if (event.mask & IN_MOVE_SELF) {
    // Renamed away: where it went is not known here; a rename within the tree is reported as
    // a new folder by its new parent.
    ::inotify_rm_watch(static_cast<int>(events.get()), event.wd);
    return;
  }
  if (event.len == 0) return;
  const fs::path path = folder->second / event.name;
  if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
    std::error_code ignored;
    add_tree(path, ignored);
  }
  news.changed.push_back(path);
}

void FolderWatch::State::read_events(News& news) {
  alignas(inotify_event) char buffer[kEventBytes];
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(events.get()), buffer, sizeof buffer);
    if (got <= 0) return;  // EAGAIN: nothing more for now
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      take(*event, news);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

FolderWatch::FolderWatch(LeftOut left_out) : state_(std::make_unique<State>()) {
  state_->left_out = std::move(left_out);
  state_->events = HeldHandle(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

#elif defined(__APPLE__)

namespace {

// A folder's own events: an entry made, removed or renamed in it (a write to the folder), or the
// folder itself removed or renamed away. A file written in place is not told of: the caller
// looks at the files it knows until they stand still.
constexpr unsigned kFolderEvents = NOTE_WRITE | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE;

constexpr int kEventsPerRead = 256;

}  // namespace

struct FolderWatch::State {
  LeftOut left_out;
  HeldHandle events;                // the kqueue
  std::map<int, fs::path> folders;  // by the descriptor each folder is watched through
  std::set<fs::path> watched;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    for (const auto& [fd, folder] : folders) ::close(fd);
  }

  void add_tree(const fs::path& folder, std::error_code& first_error);
  void add_folders_in(const fs::path& folder, std::error_code& first_error);
  void take(const struct kevent& event, News& news);
  void read_events(News& news);
};

// O_EVTONLY: the watch does not keep the folder's volume from being ejected.
void FolderWatch::State::add_tree(const fs::path& folder, std::error_code& first_error) {
  if (left_out && left_out(folder)) return;
  // Added again (a rescan): what below it is not watched yet, such as a folder made anew, is.
  if (watched.count(folder) > 0) return add_folders_in(folder, first_error);
  const int fd = ::open(folder.c_str(), O_EVTONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (!first_error) first_error = std::error_code(errno, std::generic_category());
    return;
  }
  struct kevent change;
  EV_SET(&change, fd, EVFILT_VNODE, EV_ADD | EV_CLEAR, kFolderEvents, 0, nullptr);
  if (::kevent(static_cast<int>(events.get()), &change, 1, nullptr, 0, nullptr) != 0) {
    if (!first_error) first_error = std::error_code(errno, std::generic_category());
    ::close(fd);
    return;
  }
  folders[fd] = folder;
  watched.insert(folder);
  add_folders_in(folder, first_error);
}

void FolderWatch::State::add_folders_in(const fs::path& folder, std::error_code& first_error) {
  each_folder_in(folder, [&](const fs::path& below) { add_tree(below, first_error); });
}

// The folder that changed is the news: the caller looks inside it, and any new folder in it is
// watched from now on.
void FolderWatch::State::take(const struct kevent& event, News& news) {
  const int fd = static_cast<int>(event.ident);
  const auto folder = folders.find(fd);
  if (folder == folders.end()) return;
  const fs::path path = folder->second;
  if (event.fflags & (NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE)) {
    watched.erase(path);
    folders.erase(folder);
    ::close(fd);
  } else {
    std::error_code ignored;
    add_folders_in(path, ignored);
  }
  news.changed.push_back(path);
}

FolderWatch::FolderWatch(LeftOut left_out) : state_(std::make_unique<State>()) {
  state_->left_out = std::move(left_out);
  const int queue = ::kqueue();
  if (queue >= 0) ::fcntl(queue, F_SETFD, FD_CLOEXEC);
  state_->events = HeldHandle(queue);
}

void FolderWatch::State::read_events(News& news) {
  struct kevent got_events[kEventsPerRead];
  const timespec now{0, 0};
  const int got =
      ::kevent(static_cast<int>(events.get()), nullptr, 0, got_events, kEventsPerRead, &now);
  for (int i = 0; i < got; ++i) take(got_events[i], news);
}

#endif

#if defined(__linux__) || defined(__APPLE__)

Error FolderWatch::add(const fs::path& folder) {
  if (!state_->events.is_open()) return Error(std::error_code(errno, std::generic_category()));
  std::error_code first_error;
  const std::size_t before = state_->folders.size();
  state_->add_tree(folder, first_error);
  if (state_->folders.size() == before && first_error) return Error(first_error);
  return {};
}

bool FolderWatch::reports_changes() const {
  return state_->events.is_open() && !state_->folders.empty();
}

FolderWatch::News FolderWatch::wait(std::chrono::milliseconds time) {
  News news;
  if (!reports_changes()) {
    sleep_unless_stopped(time);
    return news;
  }
  pollfd fds[2] = {{static_cast<int>(state_->events.get()), POLLIN, 0},
                   {interruption_fd(), POLLIN, 0}};
  const int count = interruption_fd() < 0 ? 1 : 2;
  if (::poll(fds, count, static_cast<int>(time.count())) > 0 && (fds[0].revents & POLLIN)) {
    state_->read_events(news);
  }
  // One path written a thousand times is one change.
  std::set<fs::path> unique(news.changed.begin(), news.changed.end());
  news.changed.assign(unique.begin(), unique.end());
  return news;
}

#else

// Without a watch facility of the system's own here, the rescans find every change.
struct FolderWatch::State {};

FolderWatch::FolderWatch(LeftOut) : state_(std::make_unique<State>()) {}

Error FolderWatch::add(const fs::path&) {
  return Error(std::make_error_code(std::errc::function_not_supported));
}

bool FolderWatch::reports_changes() const {
  return false;
}

FolderWatch::News FolderWatch::wait(std::chrono::milliseconds time) {
  sleep_unless_stopped(time);
  return {};
}

#endif

FolderWatch::~FolderWatch() = default;
FolderWatch::FolderWatch(FolderWatch&&) noexcept = default;
FolderWatch& FolderWatch::operator=(FolderWatch&&) noexcept = default;

}  // namespace marquill
