// tool_util.h - what the command-line tools share: name, messages, exit codes, version, files.
//
// Every tool reads alike: its main is tool::Main with the tool's name and its
// own run function, which parses the arguments; the tool keeps its usage text
// in one function, ShowUsage(std::FILE*), and reports every error through Msg,
// MsgErrno or MsgError, which print "name: text" or "name: text: reason" on
// standard error. A new option goes into the tool's run function and its
// ShowUsage; what more than one tool needs goes here.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace tool {

// The tools' exit codes.
constexpr int kExitOk = 0;       // everything asked for was done
constexpr int kExitFailure = 1;  // an error was reported on standard error
// The command line was wrong and nothing was done (squeeze, mksfx; mksetup and
// wizrun exit kExitFailure for that, as they always have).
constexpr int kExitUsage = 2;

// Whether members are placed by Windows' naming rules (PlaceMember): on the
// Windows build.
#ifdef _WIN32
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

// A tool's main: sets the program name (the tool's own, not argv[0], which may
// be any path), answers a command line of "--version" alone, and otherwise
// returns what run returns. An exception that leaves run is reported as
// "name: what" and ends the tool with kExitFailure.
int Main(const char* name, int argc, char** argv, int (*run)(int argc, char** argv));

// The name in front of every message.
const char* ProgramName();

// Print "name: text" on standard error. Standard output is flushed first, so
// that the two keep their order when both go to one file.
void Msg(const std::string& text);
// "name: text: reason", the reason being the C library's text for err
// (strerror), for a failed call of the C library or POSIX.
void MsgErrno(const std::string& text, int err = errno);
// "name: text: reason", the reason being error's own message: for a
// std::filesystem error, or for LastSystemError() after a failed call of the
// system (on Windows the system's message for that Win32 error).
void MsgError(const std::string& text, const std::error_code& error);
// The error of the last failed system call: GetLastError() on Windows, errno
// elsewhere.
std::error_code LastSystemError();

// Adds execute permission for owner, group and others to a file the tool has
// written, so that the package can be started by its name; the error, or none.
std::error_code MakeExecutable(const std::string& path);

}  // namespace tool
