#pragma once

namespace marquill {

// Catches the requests to end the program (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C,
// Ctrl-Break and a closed console) so that the run can end cleanly: the handler only records the
// request, and the waits for a child notice it. Also ignores SIGPIPE, so that a reader that
// closes standard output cannot kill the run, and undoes an ignored SIGCHLD inherited from the
// parent, under which a child's exit status would be lost. Called once at start-up.
void start_catching_interruptions();

// What interruption() says when the user closed the progress window: the run ends as cleanly as
// on a signal, but as the user's own choice.
inline constexpr int kStoppedByUser = -1;

// Asks the waits to end as a signal would; called when the user closes the progress window.
void request_stop_by_user();

// The number of the signal that asked the program to end (Ctrl-C is 2, a closed console 1),
// kStoppedByUser, or 0 while nobody has asked.
int interruption();

#if !defined(_WIN32)
// A descriptor that becomes readable once an interruption has arrived, for waits to poll
// beside their pipes; -1 before start-up.
int interruption_fd();
#endif

}  // namespace marquill
