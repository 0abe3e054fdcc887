// backend.h - what the POSIX backend's files of the Windows 3.1 services and of the forms ask
// of each other; not a public header.
//
// One file per service: queue.cpp (windows and the message queue), signals.cpp (the end of
// the session), process.cpp (started programs), tempfiles.cpp (temporary files), msgbox.cpp
// (message boxes and the console). A terminal has no windows of its own: a window handle here
// stands for one form and routes the messages posted to it to the form's procedure.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win16.h"

namespace posix {

// --- Windows and the message queue (queue.cpp) -----------------------------------

using WindowProc = std::function<win16::LRESULT(win16::UINT, win16::WPARAM, win16::LPARAM)>;

// A new window handle whose messages go to proc.
win16::HWND CreateWindowHandle(WindowProc proc);
// Forgets the handle; messages still queued for it are dropped.
void DestroyWindowHandle(win16::HWND hwnd);
// The procedures of every window that exists, for telling them all of one event.
std::vector<WindowProc> WindowProcedures();

// --- The end of the session (signals.cpp) ----------------------------------------
//
// SIGTERM, SIGINT and SIGHUP end the session while a window exists: the handler only notes
// the signal and wakes every wait of this backend; the windows are told (WM_ENDSESSION) and
// the program ends, as the signal would have ended it, the next time the queue is looked at.

// Puts the handlers in place; a signal that the program was started with ignored (as nohup
// does with SIGHUP) stays ignored.
void CatchEndSignals();
// Puts the handlers back as they were; a signal that came after the last look at the queue
// still ends the program.
void ReleaseEndSignals();
// Notes sig as having ended the session, as its handler does.
void NoteEndSignal(int sig);
// The handlers are in place and catch sig: it was not ignored when the program started.
bool EndSignalCaught(int sig);
// A signal has ended the session, and the program is about to end.
bool EndSignalPending();
// A descriptor that becomes readable when a signal ends the session, for waits to poll
// beside their own; -1 while no handler is in place.
int WakeDescriptor();
// When a signal has come: tells every window that the session ends, then ends the program as
// the signal would have.
void CheckEndOfSession();

// --- Started programs (process.cpp) ----------------------------------------------

// Gives the processor to the programs started by WinExec: while one of them runs, blocks
// until one ends, the session ends or timeout_ms pass; with none running, returns at once.
void WaitForStartedPrograms(int timeout_ms);
// A program started by WinExec, or a process it started, may still run.
bool StartedProgramsRunning();

// --- Temporary files (tempfiles.cpp) ---------------------------------------------

// Removes the process's own temporary directory when it is empty; a later name makes a new
// one.
void RemoveTempDirectory();

// --- Host names ------------------------------------------------------------------

// Why a host name that holds a backslash is refused: the programs' separator cannot stand
// for a backslash of a host name.
constexpr const char* kBackslashReason =
    "a backslash in the path would be taken for a directory separator";

inline bool HoldsBackslash(const std::string& native) {
    return native.find('\\') != std::string::npos;
}

}  // namespace posix
