// win16_host.h - the host's own view of what the Windows 3.1 services do, for their tests
// (win16_test.cpp), with one file per host: posix/win16_host.cpp and win32/win16_host.cpp.
//
// The tests are one suite for both hosts; what they need to see through the host's own
// calls (who may enter a directory, whether a process runs, the host's words for an error)
// comes from here, so that the suite itself takes no host header.
#pragma once

#include <string>

namespace host {

// Built for Windows: the services follow their Windows rendition there.
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Sets the environment variable name of this process, which the programs it starts inherit;
// value null removes it.
void SetVariable(const std::string& name, const char* value);
// The value of the variable name, or null when it is not set.
const char* Variable(const std::string& name);

// The variable that names the host's temporary directory: TMPDIR on POSIX, TMP on Windows.
extern const char* const kTempVariable;

// path as the host names it once every link and short form is resolved, for telling whether
// two paths name one directory.
std::string Canonical(const std::string& path);

// Two names of files in one directory name the same file: letter for letter on POSIX,
// without the case of letters on Windows.
bool SameFileName(const std::string& a, const std::string& b);

// The directory lets this process's user in and no other (the system itself aside); what
// describes the access, for a failure's message.
bool OnlyThisUserMayEnter(const std::string& directory, std::string& what);

// The path of the running program's file, as the host's own call gives it.
std::string OwnProgramFile();

// The process pid has not ended (or, on POSIX, has not been reaped).
bool ProcessRuns(long pid);

// Why a program could not be started, as the host words it (LastHostError): the C library's
// text on POSIX, the system's message on Windows.
enum class StartFailure {
    kMissingFile,  // the program file does not exist
    kNotAProgram,  // the file is no program the host runs
};
std::string Reason(StartFailure failure);

// What a report of text (ReportOnConsole) shows on standard error: a line with the program's
// name on POSIX; nothing on Windows, whose programs have no console.
std::string ConsoleReport(const std::string& text);

}  // namespace host
