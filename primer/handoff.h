// handoff.h - the pieces of the hand-over to the wizard: paths, names and the wait.
#pragma once

#include <string>
#include <vector>

#include "platform/win16.h"

// The path unchanged when it ends in "\", else with "\" appended.
std::string WithTrailingBackslash(const std::string& Path);
// Everything up to and including the last "\" or ":"; "" when there is none.
std::string DirectoryPart(const std::string& Path);
// The parameters file that goes with an archive copy: the name's extension
// (from a "." behind the last "\" and ":") replaced by ".ini", or ".ini"
// appended when it has none.
std::string ParamsFilePath(const std::string& ArchiveCopy);
// True for a language key that names a file in the temporary directory
// itself: not empty, and without "\", "/" or ":".
bool IsPlainFileName(const std::string& Name);

// Whether the programs keep to the file names that Windows takes (winnames.h):
// on the Windows build.
#ifdef _WIN32
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

// True for a language key whose file, Key + ".lng", primer expands and
// deletes: a plain file name (IsPlainFileName) and, with WindowsNames, one
// that Windows keeps as a file of that name, neither a device ("con.lng",
// "com1.lng") nor one with a character it refuses. The wizard looks for the
// file under that name, so a key whose name would have to change is left
// out rather than renamed.
bool IsLanguageKey(const std::string& Key, bool WindowsNames = kWindowsNames);

// The path as the host's other programs take it (GetHostPath): what the
// wizard is handed. Unchanged on Windows; with slashes on POSIX.
std::string HostPath(const std::string& Path);

// Starts the program CommandLine with Param as its argument (ExecProgram: on
// Windows WinExec of CommandLine + " " + Param) and, once it has started,
// pumps the application's messages and asks GetModuleUsage in turn until the
// program has ended. False when it could not be started (LastHostError says
// why). Started, when given, receives the program's instance before the wait
// begins, so that a handler that runs during the wait can end the program.
// Arguments go to the program behind Param, each whole (ExecProgram quotes
// them on Windows); without them the command line is as above.
bool RunWizardAndWait(const std::string& CommandLine, const char* Param, win16::UINT ShowMode,
                      win16::HINSTANCE* Started = nullptr,
                      const std::vector<std::string>& Arguments = {});
