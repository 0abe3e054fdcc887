// win16.h - the Windows 3.1 services (KERNEL, USER) that the setup bootstrap and its forms use.
//
// This is the one boundary between the bootstrap and the host: the names,
// arguments and results are those of the Windows 3.1 calls, kept in the
// namespace win16 so that a Win32 backend can define them beside the host's
// own headers. The profile functions (profile.cpp) and what needs nothing of
// the host (win16.cpp) are implemented once for every host; the rest once per
// host, a file per service under posix/ and win32/ (win16_backend.h).
//
// Paths handed in and out use backslashes as separators, as everywhere in the
// programs (see sysutils.h); GetHostPath gives a path in the host's own form,
// for what the programs hand to another program.
#pragma once

#include <climits>
#include <cstdint>

namespace win16 {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;
using WPARAM = std::uint16_t;
using LPARAM = std::int32_t;
using LRESULT = std::int32_t;
// A task's instance handle. Values below 32 are the error results of WinExec.
using HINSTANCE = std::uint16_t;

struct HWND__;
using HWND = HWND__*;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

// Message numbers.
constexpr UINT WM_QUIT = 0x0012;
// The session ends (wParam TRUE) or goes on after all (wParam FALSE). On a
// POSIX host SIGTERM, SIGINT and SIGHUP end the session. Every window gets it
// the next time the queue is looked at (a message box waiting for its answer
// looks too); once the windows have handled it, the program ends (forms.h).
constexpr UINT WM_ENDSESSION = 0x0016;
// The first message number that a program may give a meaning of its own.
constexpr UINT WM_USER = 0x0400;

// PeekMessage: whether the message found is taken off the queue.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// MessageBox types and results.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONSTOP = 0x0010;
constexpr int IDOK = 1;  // the OK button was pressed

// WinExec show modes.
constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;

// WinExec results below 32: why the program could not be started.
constexpr UINT kExecOutOfMemory = 0;   // no memory, or the system refused to start a task
constexpr UINT kExecFileNotFound = 2;  // the program file does not exist
constexpr UINT kExecPathNotFound = 3;  // a directory of the program's path does not exist
constexpr UINT kExecAccessDenied = 5;  // the program file may not be read or run
constexpr UINT kExecInvalidExe = 11;   // the file is not a program this host can run

// The running program's own instance handle.
extern const HINSTANCE HInstance;

// A buffer of this many bytes holds every path that the host's file services
// open: PATH_MAX on POSIX, MAX_PATH on Windows (the limit of its ANSI file
// calls).
#ifdef _WIN32
constexpr int kMaxPath = 260;
#else
constexpr int kMaxPath = PATH_MAX;
#endif

// --- Messages (USER) -------------------------------------------------------------

// Puts a message on the queue of the window's task; FALSE for an unknown window.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT with exit_code as its wParam.
void PostQuitMessage(int exit_code);
// Takes (PM_REMOVE) or looks at the next queued message for hwnd (null: any
// window) whose number lies in first..last (both 0: any); FALSE when none.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove);
// Waits for the next message as PeekMessage would take it; FALSE for WM_QUIT.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last);
// Hands the message to its window's procedure and returns that result.
LRESULT DispatchMessage(const MSG* msg);

// Shows text in a box captioned caption and returns the button pressed.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);

// --- Files and programs (KERNEL) ---------------------------------------------------

// Makes a unique temporary file name from prefix (its first three characters)
// and, for unique 0, creates that file empty; a non-zero unique is used as
// the name's number and nothing is created. The name, zero-terminated, goes to
// buffer, which holds size bytes. Returns the number used in the name, or 0
// with an empty buffer when no name could be made. drive is accepted as
// Windows 3.1 takes it; the directory is one of the process's own, made on
// first use (also for a non-zero unique) inside the host's temporary
// directory, where no other user can enter, and removed at exit once empty.
// On POSIX the host's temporary directory is $TMPDIR (or /tmp); one whose path
// holds a backslash makes the call fail, as the backslash would read as a
// separator in the names it gives.
UINT GetTempFileName(BYTE drive, const char* prefix, UINT unique, char* buffer, UINT size);

// Writes the full path of the instance's program file, zero-terminated, to
// buffer; returns its length, 0 on failure. A path that does not fit is never
// cut, since the cut path would name another file: the call fails instead
// (buffer empty, LastHostError saying so). kMaxPath bytes hold every path the
// host can open. On POSIX a path that holds a backslash fails: the backslash
// would read as a separator.
int GetModuleFileName(HINSTANCE instance, char* buffer, int size);

// Starts a program: the first word of command_line is the program file, the
// rest after one space its argument. Returns the new task's instance handle
// (32 or more) or one of the kExec results above. The instance stands for the
// program and every process it starts in turn: on POSIX its process group
// (this program is their subreaper, so that those whose parents end are
// still reaped here), on Windows a job object. On POSIX, when this program's
// process group has the foreground of its terminal, the new group takes it
// while it runs: the program can read the terminal, and Ctrl-C and Ctrl-Z
// reach it; a program ended by Ctrl-C ends the session (WM_ENDSESSION) with
// SIGINT, and one that the terminal stops (Ctrl-Z, or reading it from the
// background) stops this program too, as they would have had both shared the
// group.
UINT WinExec(const char* command_line, UINT show);
// How many tasks use the instance: 1 while a started program, or a process
// it started, runs; 0 once all have ended (or for an unknown handle).
int GetModuleUsage(HINSTANCE instance);

// Not a Windows 3.1 service: starts program with param as its one argument and
// returns what WinExec returns. On Windows it is WinExec(program + " " + param),
// so that the program gets the command line that Windows 3.1 gave it (a short
// path holds no blank). A POSIX host hands program and param to the new
// program apart, so that a blank in either stays inside it; param goes as it
// is given, program as WinExec takes it.
//
// count further arguments, when given, follow param. On Windows each goes on
// the command line behind one blank, as the C run time reads it back: as it
// is when it holds no blank, tab or quote and is not empty, else in quotes,
// with a backslash in front of each quote of its own and the backslashes
// before a quote doubled. A POSIX host hands each over as it is.
UINT ExecProgram(const char* program, const char* param, UINT show,
                 const char* const* arguments = nullptr, int count = 0);

// Not a Windows 3.1 service: the exit code of a program started by WinExec,
// once the program itself has ended (what it started in turn may still run):
// on Windows its process's (GetExitCodeProcess); on POSIX the code it exited
// with, or 128 + the number of the signal that ended it, as a shell reports
// it. FALSE while the program runs, for an unknown instance, or when the host
// cannot tell.
BOOL GetExitCodeProgram(HINSTANCE instance, DWORD* exit_code);

// Not a Windows 3.1 service: ends a program started by WinExec, with every
// process it started, and returns once they have ended, so that
// GetModuleUsage gives 0 for it. A POSIX host asks them to end (SIGTERM) and
// ends them by force (SIGKILL) when they still run a few seconds later;
// Windows ends them at once. FALSE for an unknown instance or one that has
// ended already.
BOOL EndProgram(HINSTANCE instance);

// --- Host services that Windows 3.1 did not have -----------------------------------

// The host's own words for why the last failed call of GetModuleFileName,
// GetTempFileName, WinExec or ExecProgram failed: the C library's text for the
// error on POSIX ("No such file or directory"), the system's message on
// Windows; "" while none has failed.
const char* LastHostError();

// Copies path, zero-terminated, to buffer (size bytes) in the form that the
// host's other programs take, and returns its length; 0 when it does not fit.
// That form is never longer than path.
// A POSIX host gives slashes for the backslashes and drops a drive letter, as
// its file services read every path (GetModuleFileName and GetTempFileName
// give no name that holds a backslash of its own, so nothing is lost); Windows
// gives the path as it is.
int GetHostPath(const char* path, char* buffer, int size);

// Tells the user of a failure where the host shows what a program says on its
// console. A POSIX host writes a line "<name the program was started by>:
// text" on standard error, with control characters shown as '?'; a Windows
// program has no console, and this does nothing there: its windows show what
// the user is to see.
void ReportOnConsole(const char* text);

// --- Profiles (INI files) --------------------------------------------------------
//
// An INI file is a sequence of lines: "[section]" opens a section, "key=value"
// gives a key of the current section; names compare without the case of A to
// Z, blanks around names and values do not count, and lines starting with ";"
// are comments.

// Sets key of section to value in file, creating the file, the section or the
// key as needed; FALSE when the file cannot be read or written. Section, key
// and value must be given.
BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file);
// Copies the value of key in section of file, or default_value (null: "") when
// there is none, to buffer (size bytes) and returns the count copied without
// the terminating zero; a value cut to fit gives size - 1. With key null it
// copies the section's key names, each zero-terminated, with one more zero
// after the last; when they do not fit, the last name is cut and followed by
// two zeros and size - 2 is returned. A missing file reads as an empty one.
int GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                            char* buffer, int size, const char* file);

}  // namespace win16
