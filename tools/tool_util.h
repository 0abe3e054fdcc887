// tool_util.h - what the command-line tools share: name, usage, messages, exit codes, version,
// files.
//
// Every tool reads alike: its main is tool::Main with the tool's name, its
// own run function, which parses the arguments, and its ShowUsage(std::FILE*),
// which holds the usage text. Main answers "--help" and "--version"; a wrong
// command line is a thrown UsageError; every error is reported through Msg,
// MsgErrno or MsgError, which print "name: text" or "name: text: reason" on
// standard error, and every failed file operation names the file and gives
// the system's reason ("cannot write ro/out: Permission denied"), as the
// errors of TFile and FileError do. A new option goes into the tool's run
// function and its ShowUsage; what more than one tool needs goes here.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "squeezer/squeezer.h"

namespace tool {

// The tools' exit codes.
constexpr int kExitOk = 0;       // everything asked for was done
constexpr int kExitFailure = 1;  // an error was reported on standard error
constexpr int kExitUsage = 2;    // the command line was wrong and nothing was done

// Whether members are placed by Windows' naming rules (PlaceMember): on the
// Windows build.
#ifdef _WIN32
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

// A wrong command line, thrown by a tool's run function: Main prints
// "name: message" (nothing when the message is empty) and the usage on
// standard error, and ends the tool with kExitUsage.
struct UsageError {
    std::string message;
};

// Prints a tool's usage text to out.
using UsageFunction = void (*)(std::FILE* out);

// A tool's main: sets the program name (the tool's own, not argv[0], which may
// be any path) and answers a command line of "--version" alone with the
// version, and one of "--help" (or "-h") alone with usage on standard output,
// both with kExitOk. Otherwise it returns what run returns. A UsageError that
// leaves run is reported with the usage as said above; any other exception as
// "name: what", with kExitFailure. Without usage, "--help" goes to run.
int Main(const char* name, int argc, char** argv, int (*run)(int argc, char** argv),
         UsageFunction usage = nullptr);

// The name in front of every message.
const char* ProgramName();

// Print "name: text" on standard error, the text (and the reason of the two
// below) through Printable, since it names files and members. Standard output
// is flushed first, so that the two keep their order when both go to one file.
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

// A name (of a file or an archive member) as a tool shows it on a terminal: through
// MakePrintable (platform/printable.h), in UTF-8, with every control character, C1 controls
// included, as "?", so that no name can steer the terminal.
std::string Printable(const std::string& name);

// A failed file operation: "cannot <action> <path>: <reason>", for example
// FileError("write", "ro/out", error) reads "cannot write ro/out: Permission
// denied".
Exception FileError(const std::string& action, const std::string& path,
                    const std::error_code& error);

// A file that a tool reads or writes, as a stream over the C library. Every
// failure raises a FileError that names the file: "cannot read PATH: reason"
// when it cannot be opened or read, "cannot write PATH: reason" when it cannot
// be created, written or closed.
class TFile : public TStream {
  public:
    enum class Mode {
        kRead,    // an existing file, read only
        kCreate,  // created, or emptied when it exists; read and write
        // A new file beside PATH, in its directory, under a name no file has
        // (PATH.TOOL-PID-N); read and write. Commit renames it over PATH, which
        // until then stays as it was; unless committed it is removed when the
        // TFile goes. A tool's output that must never be left half written.
        kReplace,
    };
    TFile(const std::string& path, Mode mode);
    // Closes the file without a word, and removes a kReplace file that was not
    // committed; call Close (or Commit) to learn whether the last writes
    // reached it.
    ~TFile() override;
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    // Each moves count bytes or raises the file's error; Read returns fewer
    // only at the end of the file.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, int origin) override;
    // Cuts or extends the file to size bytes and moves to its end.
    void SetSize(std::int64_t size) override;
    // Flushes and closes the file, raising the error of a write that failed. A
    // kReplace file stays uncommitted.
    void Close();
    // For a kReplace file: closes it, adds execute permission when executable
    // (MakeExecutable) and renames it over PATH, replacing the file there, or
    // raises the error ("cannot make executable PATH: reason", "cannot write
    // PATH: reason"), leaving PATH as it was.
    void Commit(bool executable);

    const std::string& Path() const { return path_; }

  private:
    [[noreturn]] void Fail(const char* action, int err) const;
    // Creates the new file of kReplace.
    void CreateBeside();

    std::string path_;
    std::string replacement_;  // kReplace: the new file until it is committed
    std::FILE* file_ = nullptr;
};

// Whether a and b name the same file, through links, hard links included; false
// when either cannot be looked at (a file that does not exist yet is no other).
bool SameFile(const std::string& a, const std::string& b);

// The path of a member's output file as the host names it: program paths
// separate with backslashes, which a POSIX host turns into slashes (as its
// file services do); Windows takes the path as it is.
std::string HostPath(const std::string& path);

// What a walk over a folder that is archived does with an entry it meets.
enum class TEntryKind {
    kFile,       // a regular file, or a symbolic link to one: archived as that file, under the
                 // entry's own name (never the link's target)
    kDirectory,  // a directory to walk; a link to one only when the walk follows such links
    kSkipped,    // passed over, for the reason in why: a link to a directory the walk does not
                 // follow, or (on POSIX) a backslash in the path, which a member name would read
                 // as a separator
    kNoFile,     // neither file nor directory, for the reason in why: a link to nothing or a
                 // special file (a FIFO, a socket, a device), which has no contents to archive
};
struct TFolderEntry {
    TEntryKind kind = TEntryKind::kFile;
    std::string why;
};
// The kind of the entry at path, as squeeze a and mksetup take the entries of their folders.
TFolderEntry ClassifyEntry(const std::filesystem::path& path, bool follow_directory_links);

// Creates the missing directories of target (a program path that ends in a separator, as
// TSqueezer's TargetPath does) as its path says, and those between it and the file at path,
// which begins with target, opening each one below target without following a link
// (ForceDirectoriesBelow). On a failure
// returns its error and the directory that could not be made in dir (host form).
std::error_code CreateParentDirectories(const std::string& target, const std::string& path,
                                        std::string& dir);

// The compression component as the tools expand with it: it keeps the reason of every output
// file that it could not create, which the component itself passes over (as the class
// library's stream error carries none).
class TReportingSqueezer : public TSqueezer {
  public:
    // Why the output file at path was not created: that a symbolic link (on Windows a
    // reparse point) stands below the target path on the way to it, or the system's reason;
    // empty when neither is known.
    std::string CreateFailure(const std::string& path) const;

  protected:
    THandle CreateOutputFile(const std::string& path) override;

  private:
    std::map<std::string, std::error_code> create_errors_;
};

// Adds execute permission for owner, group and others to a file the tool has
// written, so that the package can be started by its name; the error, or none.
std::error_code MakeExecutable(const std::string& path);

}  // namespace tool
