#pragma once

#include <chrono>

namespace marquill {

// The most videos the stop handling keeps track of at once: its tables of children and of names
// to remove are made for this many, so the run may work on no more.
inline constexpr int kMostVideosInFlight = 64;

// While it lives, the stop signals are held back from the calling thread, and every thread
// started meanwhile keeps them held back for good: a run's workers start this way, so that a
// signal reaches only the run's own thread. Nothing on Windows, whose requests come on a thread
// of their own.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  alignas(8) unsigned char before_[128];  // the thread's signal mask before (a sigset_t)
};

// Why the program was asked to stop: nobody asked, a signal came (Ctrl-C, kill, a closed
// terminal), or the user closed the progress window. A signal ends the run with 128 + its
// number; a closed window is the user's own choice and ends it with success.
struct StopReason {
  enum class Kind { none, signal, window_closed };
  Kind kind = Kind::none;
  int signal_number = 0;  // with Kind::signal: as a POSIX shell numbers it (Ctrl-C is 2)

  explicit operator bool() const { return kind != Kind::none; }
};

// Catches the requests to end the program (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C,
// Ctrl-Break and a closed console) so that the run can end cleanly: the first is only
// recorded, and every wait notices it, ends its child and returns. A second Ctrl-C or SIGTERM
// while the run cleans up ends the program at once, taking the child of the moment along.
// Also ignores SIGPIPE, so that a reader that closes standard output cannot kill the run, and
// undoes an ignored SIGCHLD inherited from the parent, under which a child's exit status would
// be lost. Called once at start-up.
void start_catching_interruptions();

// Asks the waits to end as a signal would; called when the user closes the progress window.
void request_stop_by_user();

// The first request to stop, or none.
StopReason stop_reason();

// Waits for the time, or less when a stop is asked for before it has passed; true when a stop
// was asked for.
bool sleep_unless_stopped(std::chrono::milliseconds time);

#if defined(_WIN32)
// An event (a Windows HANDLE) that is set once a stop has been asked for, for waits to wait on
// beside their own handles and messages; null before start-up.
void* interruption_event();
#else
// A descriptor that becomes readable once a stop has been asked for, for waits to poll beside
// their pipes; -1 before start-up.
int interruption_fd();

// For the child-process facility: the running children that a second request, which ends the
// program at once, must kill first. A start is begun (false: the program is ending at once, so
// no child may be started), the child forked and noted, and the start ended; the end waits for
// starts under way. Callers block the stop signals in their own thread for the while, so that
// the handler never waits for a start it has interrupted.
bool begin_child_start();
void note_child_started(int pid);
void end_child_start();
void note_child_ended(int pid);

// For the output folder: a name in the folder open as folder_fd that a second request, which ends
// the program at once, removes on the way out (the temporary copy and the claim of a video in
// flight; several videos may be in flight at once). Returns the note's number for
// forget_removal_on_abrupt_end, or -1 when every place is taken or the name is too long to keep.
int note_removal_on_abrupt_end(int folder_fd, const char* name);
void forget_removal_on_abrupt_end(int note);
#endif

}  // namespace marquill
