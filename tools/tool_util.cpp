// tool_util.cpp - the program name, usage, messages, version and file helpers of the tools.
#include "tools/tool_util.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "platform/printable.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tool {

namespace {

namespace fs = std::filesystem;

// Stands in until Main stores the real name. Messages, the version line and the temporary names of
// CreateBeside all read it. Only the pointer is kept, so the text given to Main must outlive every
// use.
const char* program_name = "tool";

// The text and the reason name files and members: both are shown as Printable makes them.
void Print(const std::string& text, const std::string& reason) {
    // Flushing stdout first keeps the order right when both streams reach the same place: lines
    // already printed by the tool appear before the message about what came next.
    std::fflush(stdout);
    if (reason.empty())
        std::fprintf(stderr, "%s: %s\n", program_name, Printable(text).c_str());
    else
        std::fprintf(stderr, "%s: %s: %s\n", program_name, Printable(text).c_str(),
                     Printable(reason).c_str());
}

// Prints "name (project) version", with the version that the top-level
// CMakeLists.txt gives the project.
int ShowVersion() {
    std::printf("%s (%s) %s\n", program_name, VARNEL_PROJECT, VARNEL_VERSION);
    return kExitOk;
}

std::error_code ErrnoError(int err) {
    return std::error_code(err, std::generic_category());
}

}  // namespace

// Runs a tool and turns what it throws into an exit code. A UsageError gives its message, the
// usage and kExitUsage; anything derived from std::exception gives one message and kExitFailure.
int Main(const char* name, int argc, char** argv, int (*run)(int argc, char** argv),
         UsageFunction usage) {
    program_name = name;
    // The option counts only as the sole argument: with "squeeze a --version" argc is 3, and the
    // words go to run untouched.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return ShowVersion();
    if (usage != nullptr && argc == 2 &&
        (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return kExitOk;
    }
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        // A UsageError with an empty message shows the usage alone.
        if (!e.message.empty())
            Msg(e.message);
        if (usage != nullptr)
            usage(stderr);
        return kExitUsage;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to stand before the general
        // one to be reached.
        Msg("out of memory");
        return kExitFailure;
    } catch (const std::exception& e) {
        Msg(e.what());
        return kExitFailure;
    }
}

const char* ProgramName() {
    return program_name;
}

void Msg(const std::string& text) {
    Print(text, "");
}

void MsgErrno(const std::string& text, int err) {
    Print(text, std::strerror(err));
}

void MsgError(const std::string& text, const std::error_code& error) {
    Print(text, error.message());
}

// Call this directly after the failed operation, since a later library or system call may
// overwrite the stored code.
std::error_code LastSystemError() {
#ifdef _WIN32
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
    return std::error_code(errno, std::system_category());
#endif
}

// The buffer is made for the largest growth plus one character, then cut to the length that
// MakePrintable returns.
std::string Printable(const std::string& name) {
    std::string out(kPrintableGrowth * name.size() + 1, '\0');
    out.resize(MakePrintable(name.data(), name.size(), out.data(), out.size()));
    return out;
}

Exception FileError(const std::string& action, const std::string& path,
                    const std::error_code& error) {
    return Exception("cannot " + action + " " + path + ": " + error.message());
}

// --- TFile -------------------------------------------------------------------------

TFile::TFile(const std::string& path, Mode mode) : path_(path) {
    // In this mode nothing touches path itself before Commit, whereas the "w+b" below empties an
    // existing file at once.
    if (mode == Mode::kReplace) {
        CreateBeside();
        return;
    }
    // Clearing errno makes sure that Fail sees the code of this call or 0, never one left by an
    // earlier failure.
    errno = 0;
    file_ = std::fopen(path.c_str(), mode == Mode::kRead ? "rb" : "w+b");
    if (file_ == nullptr)
        Fail(mode == Mode::kRead ? "read" : "write", errno);
#ifndef _WIN32
    // The C library opens a directory for reading; its first read would fail
    // with a less telling error.
    struct stat st {};
    if (::fstat(::fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Closed by hand because Fail throws out of the constructor, and the destructor does not
        // run for an object that was never completed.
        std::fclose(file_);
        file_ = nullptr;
        Fail("read", EISDIR);
    }
#endif
}

// Opens a new file in the directory of path_, so that the later rename stays within one file
// system. For "out.qva" written by squeeze in process 4711 the first name tried is
// "out.qva.squeeze-4711-0".
void TFile::CreateBeside() {
#ifdef _WIN32
    const long pid = _getpid();
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_BINARY;
#else
    const long pid = static_cast<long>(::getpid());
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
#endif
    for (int n = 0; n < 100; ++n) {
        const std::string name =
            path_ + "." + program_name + "-" + std::to_string(pid) + "-" + std::to_string(n);
        errno = 0;
        // O_CREAT with O_EXCL fails with EEXIST when the name is taken, so another file is never
        // overwritten; the loop then tries the next number, up to 99.
        const int fd = ::open(name.c_str(), kFlags, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            Fail("write", errno);
        file_ = ::fdopen(fd, "w+b");
        if (file_ == nullptr) {
            // Thrown from the constructor: no destructor removes the file.
            const int err = errno;
            ::close(fd);
            std::remove(name.c_str());
            Fail("write", err);
        }
        // From here on the destructor removes the temporary file, unless Commit clears this name
        // first.
        replacement_ = name;
        return;
    }
    Fail("write", EEXIST);
}

// Without a successful Commit the temporary file is dropped here. It is closed first, as Windows
// does not normally delete an open file. The result of fclose goes unreported, so a writer that
// must know its data was stored calls Close or Commit.
TFile::~TFile() {
    if (file_ != nullptr)
        std::fclose(file_);
    if (!replacement_.empty())
        std::remove(replacement_.c_str());
}

void TFile::Fail(const char* action, int err) const {
    // A C library that sets no errno still says that something failed.
    throw FileError(action, path_, ErrnoError(err != 0 ? err : EIO));
}

// Returns fewer bytes than asked at the end of the file, which is no error: 100 wanted with 40
// left gives 40, and the next call 0. Only a stream error throws.
std::int64_t TFile::Read(void* buffer, std::int64_t count) {
    if (file_ == nullptr || count <= 0)
        return 0;
    errno = 0;
    const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(count), file_);
    if (n < static_cast<std::size_t>(count) && std::ferror(file_))
        Fail("read", errno);
    return static_cast<std::int64_t>(n);
}

// Writes all of count or throws. The bytes may still sit in the stream's buffer, so a full disk
// can show up as late as Close.
std::int64_t TFile::Write(const void* buffer, std::int64_t count) {
    if (file_ == nullptr || count <= 0)
        return 0;
    errno = 0;
    if (std::fwrite(buffer, 1, static_cast<std::size_t>(count), file_) !=
        static_cast<std::size_t>(count))
        Fail("write", errno);
    return count;
}

// Returns the new position from the start of the file, or -1 when the file is closed. The 64-bit
// calls on Windows are needed because long has 32 bits there.
std::int64_t TFile::Seek(std::int64_t offset, int origin) {
    if (file_ == nullptr)
        return -1;
    const int whence =
        origin == soFromCurrent ? SEEK_CUR : (origin == soFromEnd ? SEEK_END : SEEK_SET);
    errno = 0;
#ifdef _WIN32
    if (_fseeki64(file_, offset, whence) != 0)
        Fail("read", errno);
    return _ftelli64(file_);
#else
    if (::fseeko(file_, static_cast<off_t>(offset), whence) != 0)
        Fail("read", errno);
    return ::ftello(file_);
#endif
}

void TFile::SetSize(std::int64_t size) {
    Seek(size, soFromBeginning);
    errno = 0;
    // The resize below works on the descriptor and knows nothing of the stream's buffer, so
    // pending bytes must be written out before it.
    if (std::fflush(file_) != 0)
        Fail("write", errno);
#ifdef _WIN32
    if (_chsize_s(_fileno(file_), size) != 0)
        Fail("write", errno);
#else
    if (::ftruncate(::fileno(file_), static_cast<off_t>(size)) != 0)
        Fail("write", errno);
#endif
}

void TFile::Close() {
    if (file_ == nullptr)
        return;
    std::FILE* file = file_;
    // Cleared before fclose, because the stream is gone even when fclose fails; the destructor
    // would otherwise close it a second time.
    file_ = nullptr;
    errno = 0;
    if (std::fclose(file) != 0)
        Fail("write", errno);
}

// Puts the finished file in place. Closing comes first, so that a failed last write throws while
// the old file still stands, and the execute bits are set before the rename, so that the file
// never appears under its name without them. If a step throws, replacement_ stays set and the
// destructor removes the temporary file.
void TFile::Commit(bool executable) {
    Close();
    if (executable) {
        if (const std::error_code error = MakeExecutable(replacement_))
            throw FileError("make executable", path_, error);
    }
    std::error_code error;
    fs::rename(replacement_, path_, error);
    if (error)
        throw FileError("write", path_, error);
    replacement_.clear();
}

// Compares the files the paths lead to, not their spelling. If the comparison fails, as when
// neither exists, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// --- Paths -------------------------------------------------------------------------

std::string HostPath(const std::string& path) {
    std::string host = path;
    if (!kWindowsNames)
        for (char& c : host)
            if (c == '\\')
                c = '/';
    return host;
}

TFolderEntry ClassifyEntry(const fs::path& path, bool follow_directory_links) {
    // On POSIX a backslash may stand in a file name; in a member name it separates
    // directories, so the name would expand as another path.
    if (!kWindowsNames && path.string().find('\\') != std::string::npos)
        return {TEntryKind::kSkipped,
                "a backslash in its path would separate directories in its member name"};
    std::error_code error;
    // symlink_status looks at the link itself and status at what it points to; both are needed to
    // tell a link to a directory from a directory.
    const bool link = fs::is_symlink(fs::symlink_status(path, error));
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
        if (link && !follow_directory_links)
            return {TEntryKind::kSkipped, "a symbolic link to a directory is not followed"};
        return {TEntryKind::kDirectory, ""};
    }
    if (fs::is_regular_file(status))
        return {TEntryKind::kFile, ""};
    if (link && !fs::exists(status))
        return {TEntryKind::kNoFile, "a symbolic link to nothing"};
    return {TEntryKind::kNoFile,
            link ? "a symbolic link to a special file (no regular file)" : "not a regular file"};
}

std::error_code CreateParentDirectories(const std::string& target, const std::string& path,
                                        std::string& dir) {
    // The target is the user's, made as its path says; what lies below it comes from the
    // archive and is made without following a link.
    std::error_code error;
    const fs::path top = fs::path(HostPath(target)).lexically_normal();
    // create_directories also returns false when there was nothing to create, so only false
    // together with an error counts as failure.
    if (!fs::is_directory(top, error) && !fs::create_directories(top, error) && error) {
        dir = top.string();
        return error;
    }
    // path must begin with target. With target "out\" and path "out\a\b.txt" this leaves
    // "a\b.txt", of which "a" is created; a bare "b.txt" needs no directory.
    const std::string below = path.substr(target.size());
    const auto end = below.find_last_of("\\/");
    if (end == std::string::npos)
        return {};
    std::string failed;
    if (ForceDirectoriesBelow(target, below.substr(0, end), &failed) == 0)
        return {};
    // Fetched before HostPath runs, whose allocation could change the stored code.
    error = LastSystemError();
    dir = HostPath(failed);
    return error;
}

// --- TReportingSqueezer ----------------------------------------------------------------

std::string TReportingSqueezer::CreateFailure(const std::string& path) const {
    // A link is looked for first, as it explains the refusal better than a system code. An empty
    // result means that no reason is known, and the caller supplies its own words.
    const std::string link = FindLinkBelow(TargetPath(), path);
    if (!link.empty())
        return link + " is a symbolic link or junction, and nothing is written through one";
    const auto found = create_errors_.find(path);
    return found != create_errors_.end() ? found->second.message() : std::string();
}

// Hands the base class's handle on unchanged and only notes why a creation failed, keyed by the
// exact path, which CreateFailure must be given in the same spelling.
THandle TReportingSqueezer::CreateOutputFile(const std::string& path) {
    const THandle handle = TSqueezer::CreateOutputFile(path);
    if (handle == kInvalidHandle)
        create_errors_[path] = LastSystemError();
    return handle;
}

// Adds the three execute bits and keeps the other permissions. The error is returned, and Commit
// makes an exception of it.
std::error_code MakeExecutable(const std::string& path) {
    std::error_code error;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    return error;
}

}  // namespace tool
