// files.cpp - the file services of sysutils.h over POSIX.
//
// DOS notions map onto POSIX as follows. Drives: every drive letter names the
// root file system, and a path without one is relative to the current
// directory; DiskFree(0) asks about the current directory's file system,
// DiskFree(1..26) about the root's, and DiskFreeFor about the file system
// that holds the path's nearest existing directory. Attributes: read-only is "no write bit
// for anyone" (setting it clears all write bits, clearing it restores the
// write bits the umask allows); directory comes from the file type; hidden is
// a name beginning with a dot; regular files report the archive bit; system
// and volume bits are never set. Share modes are not enforced: POSIX has no
// mandatory locks. One rule of theirs is kept, though: a file that this
// process has open for reading is not created anew or truncated under it (on
// Windows the exclusive open of a created file fails while a reader holds it).
// Links: FileIsLink is true for a symbolic link, and FileCreateNoFollow will
// not open one; the services of files below a directory open each directory
// from the descriptor of the one above it, so that none is reached through a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dostime.h"
#include "platform/posix/beneath.h"
#include "platform/posix/native.h"
#include "platform/sysutils.h"

namespace posix {

std::string NativePath(const std::string& path) {
    std::string p = path;
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
        p.erase(0, 2);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}

int DosError(int err) {
    switch (err) {
        case ENOENT:
            return kDosFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kDosPathNotFound;
        case EMFILE:
        case ENFILE:
            return kDosTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EEXIST:
        case EISDIR:
        case EROFS:
        case ENOTEMPTY:
        case EBUSY:
            return kDosAccessDenied;
        case ENOSPC:
            return kDosDiskFull;
        case EIO:
            return kDosWriteFault;
        default:
            return kDosGeneralFailure;
    }
}

std::int32_t PackDosTime(std::time_t t) {
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80)
        return kFirstDosDateTime;
    return PackDosDateTime({static_cast<unsigned>(tm.tm_year) + 1900u,
                            static_cast<unsigned>(tm.tm_mon) + 1u,
                            static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                            static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec)});
}

std::time_t UnpackDosTime(std::int32_t age) {
    const TDosDateTime d = UnpackDosDateTime(age);
    std::tm tm{};
    tm.tm_year = static_cast<int>(d.Year) - 1900;
    tm.tm_mon = static_cast<int>(d.Month) - 1;
    tm.tm_mday = static_cast<int>(d.Day);
    tm.tm_hour = static_cast<int>(d.Hour);
    tm.tm_min = static_cast<int>(d.Minute);
    tm.tm_sec = static_cast<int>(d.Second);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace posix

using posix::NativePath;

namespace {

int FdOf(THandle handle) {
    return static_cast<int>(handle);
}

int AttrOf(const std::string& name, const struct stat& st) {
    int attr = 0;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attr |= faReadOnly;
    if (S_ISDIR(st.st_mode))
        attr |= faDirectory;
    else
        attr |= faArchive;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        attr |= faHidden;
    return attr;
}

std::string BaseName(const std::string& native) {
    const auto slash = native.find_last_of('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

// The files this process has open for reading through FileOpen, by device and
// inode, so that FileCreate can refuse to truncate one under its reader.
class OpenReaders {
  public:
    void Add(int fd, const struct stat& st) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Drop(fd);
        open_.push_back({fd, st.st_dev, st.st_ino});
    }
    void Remove(int fd) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Drop(fd);
    }
    bool Holds(const struct stat& st) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(open_.begin(), open_.end(), [&](const Reader& r) {
            return r.dev == st.st_dev && r.ino == st.st_ino;
        });
    }

  private:
    struct Reader {
        int fd;
        dev_t dev;
        ino_t ino;
    };
    void Drop(int fd) {
        open_.erase(std::remove_if(open_.begin(), open_.end(),
                                   [fd](const Reader& r) { return r.fd == fd; }),
                    open_.end());
    }
    std::mutex mutex_;
    std::vector<Reader> open_;
};

OpenReaders& Readers() {
    static OpenReaders readers;
    return readers;
}

// The permission bits of a file of mode st_mode once it has the DOS attributes attr:
// read-only clears every write bit, and a file that is not read-only gets back the
// write bits the umask allows when it had none.
mode_t ModeWithAttr(mode_t st_mode, int attr) {
    mode_t mode = st_mode & 07777;
    if (attr & faReadOnly) {
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode |= static_cast<mode_t>((S_IWUSR | S_IWGRP | S_IWOTH) & ~mask) | S_IWUSR;
    }
    return mode;
}

// Creates or truncates a file for reading and writing; extra_flags may add
// O_NOFOLLOW. A regular file that this process has open for reading is left
// alone: the call fails with EACCES, as the share modes on Windows make it fail.
THandle CreateOrTruncate(const std::string& path, int extra_flags) {
    const std::string native = NativePath(path);
    struct stat st {};
    const int found = (extra_flags & O_NOFOLLOW) != 0 ? ::lstat(native.c_str(), &st)
                                                      : ::stat(native.c_str(), &st);
    if (found == 0 && S_ISREG(st.st_mode) && Readers().Holds(st)) {
        errno = EACCES;
        return kInvalidHandle;
    }
    const int fd =
        ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0666);
    return fd < 0 ? kInvalidHandle : fd;
}

}  // namespace

THandle FileOpen(const std::string& path, std::uint16_t mode) {
    int flags = O_RDONLY;
    if ((mode & 3) == fmOpenWrite)
        flags = O_WRONLY;
    if ((mode & 3) == fmOpenReadWrite)
        flags = O_RDWR;
    const int fd = ::open(NativePath(path).c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return kInvalidHandle;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kInvalidHandle;
    }
    if (known && flags != O_WRONLY)
        Readers().Add(fd, st);
    return fd;
}

THandle FileCreate(const std::string& path) {
    return CreateOrTruncate(path, 0);
}

THandle FileCreateNoFollow(const std::string& path) {
    return CreateOrTruncate(path, O_NOFOLLOW);
}

std::int64_t FileRead(THandle handle, void* buffer, std::int64_t count) {
    auto* p = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(FdOf(handle), p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? done : -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t FileWrite(THandle handle, const void* buffer, std::int64_t count) {
    const auto* p = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(FdOf(handle), p + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done > 0 ? done : -1;
        done += n;
    }
    return done;
}

std::int64_t FileSeek(THandle handle, std::int64_t offset, int origin) {
    const int whence =
        origin == soFromCurrent ? SEEK_CUR : (origin == soFromEnd ? SEEK_END : SEEK_SET);
    return ::lseek(FdOf(handle), static_cast<off_t>(offset), whence);
}

bool FileTruncate(THandle handle) {
    const off_t here = ::lseek(FdOf(handle), 0, SEEK_CUR);
    return here >= 0 && ::ftruncate(FdOf(handle), here) == 0;
}

void FileReserve(THandle handle, std::int64_t size) {
#if defined(__linux__)
    if (size > 0)
        ::fallocate(FdOf(handle), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
    static_cast<void>(handle);
    static_cast<void>(size);
#endif
}

void FileClose(THandle handle) {
    if (handle == kInvalidHandle)
        return;
    Readers().Remove(FdOf(handle));
    ::close(FdOf(handle));
}

std::int32_t FileGetDate(THandle handle) {
    struct stat st {};
    if (::fstat(FdOf(handle), &st) != 0)
        return -1;
    return posix::PackDosTime(st.st_mtime);
}

int FileSetDate(THandle handle, std::int32_t age) {
    const std::time_t t = posix::UnpackDosTime(age);
    if (t == static_cast<std::time_t>(-1))
        return kDosInvalidParameter;
    struct timespec times[2] = {{t, 0}, {t, 0}};
    return ::futimens(FdOf(handle), times) == 0 ? 0 : posix::DosError(errno);
}

std::int32_t FileAge(const std::string& path) {
    struct stat st {};
    if (::stat(NativePath(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return posix::PackDosTime(st.st_mtime);
}

int FileGetAttr(const std::string& path) {
    const std::string native = NativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0)
        return -1;
    return AttrOf(BaseName(native), st);
}

int FileSetAttr(const std::string& path, int attr) {
    const std::string native = NativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0)
        return posix::DosError(errno);
    return ::chmod(native.c_str(), ModeWithAttr(st.st_mode, attr)) == 0 ? 0
                                                                        : posix::DosError(errno);
}

bool FileIsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) {
    return ::unlink(NativePath(path).c_str()) == 0;
}

// --- Files below a directory -------------------------------------------------------

namespace {

// A descriptor closed when this goes, leaving errno as it was: the error of the call
// that failed is the one the caller reports.
class TFd {
  public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

std::string Joined(const std::vector<std::string>& parts, std::size_t count, char separator) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0)
            path += separator;
        path += parts[i];
    }
    return path;
}

// The directory of the first count components below base, opened (and, with create, made
// where missing) without following a link; -1 with errno on failure.
int OpenDirectoryBelow(const std::string& base, const std::vector<std::string>& parts,
                       std::size_t count, bool create) {
    const std::string native = NativePath(base);
    const TFd top(
        ::open(native.empty() ? "." : native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.Get() < 0)
        return -1;
    const std::string path = Joined(parts, count, '/');
    return posix::OpenDirectoryBeneath(top.Get(), path.c_str(), path.size(), create);
}

// The components of below, and the directory that holds the last one, opened; false with
// errno when below is empty, leaves base, or that directory cannot be opened.
bool OpenParentBelow(const std::string& base, const std::string& below,
                     std::vector<std::string>& parts, int& dir) {
    if (!BelowComponents(below, parts) || parts.empty()) {
        errno = EINVAL;
        return false;
    }
    dir = OpenDirectoryBelow(base, parts, parts.size() - 1, false);
    return dir >= 0;
}

}  // namespace

int ForceDirectoriesBelow(const std::string& base, const std::string& below, std::string* failed) {
    std::vector<std::string> parts;
    if (!BelowComponents(below, parts)) {
        errno = EINVAL;
        if (failed != nullptr)
            *failed = base + below;
        return kDosPathNotFound;
    }
    const TFd dir(OpenDirectoryBelow(base, parts, parts.size(), true));
    if (dir.Get() >= 0)
        return 0;
    const int error = errno;
    if (failed != nullptr) {
        // The first directory that cannot be opened now is the one that could not be made.
        std::size_t count = 1;
        while (count < parts.size() &&
               TFd(OpenDirectoryBelow(base, parts, count, false)).Get() >= 0)
            ++count;
        const bool separated = base.empty() || base.back() == '\\' || base.back() == '/';
        *failed = base + (separated ? "" : "\\") + Joined(parts, count, '\\');
    }
    errno = error;
    return posix::DosError(error);
}

THandle FileCreateBelow(const std::string& base, const std::string& below) {
    std::vector<std::string> parts;
    int parent = -1;
    if (!OpenParentBelow(base, below, parts, parent))
        return kInvalidHandle;
    const TFd dir(parent);
    // Not truncated by the open: a file this process reads stays whole, as FileCreate keeps it.
    TFd file(
        ::openat(dir.Get(), parts.back().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.Get() < 0)
        return kInvalidHandle;
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0)
        return kInvalidHandle;
    if (S_ISREG(st.st_mode) && Readers().Holds(st)) {
        errno = EACCES;
        return kInvalidHandle;
    }
    if (::ftruncate(file.Get(), 0) != 0)
        return kInvalidHandle;
    return file.Release();
}

int FileSetAttrBelow(const std::string& base, const std::string& below, int attr) {
    std::vector<std::string> parts;
    int parent = -1;
    if (!OpenParentBelow(base, below, parts, parent))
        return posix::DosError(errno);
    const TFd dir(parent);
    // O_NONBLOCK: a FIFO put in the file's place is opened without waiting for a writer.
    const TFd file(
        ::openat(dir.Get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 ||
        ::fchmod(file.Get(), ModeWithAttr(st.st_mode, attr)) != 0)
        return posix::DosError(errno);
    return 0;
}

bool DeleteFileBelow(const std::string& base, const std::string& below) {
    std::vector<std::string> parts;
    int parent = -1;
    if (!OpenParentBelow(base, below, parts, parent))
        return false;
    const TFd dir(parent);
    return ::unlinkat(dir.Get(), parts.back().c_str(), 0) == 0;
}

bool CreateDir(const std::string& path) {
    return ::mkdir(NativePath(path).c_str(), 0777) == 0;
}

bool RemoveDir(const std::string& path) {
    return ::rmdir(NativePath(path).c_str()) == 0;
}

bool SetCurrentDir(const std::string& path) {
    return ::chdir(NativePath(path).c_str()) == 0;
}

std::string GetCurrentDir() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

std::int64_t DiskFree(int drive) {
    if (drive < 0 || drive > 26)
        return -1;
    struct statvfs vfs {};
    if (::statvfs(drive == 0 ? "." : "/", &vfs) != 0)
        return -1;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::int64_t DiskFreeFor(const std::string& path) {
    // The nearest directory of the path that exists: the path itself, or the
    // first one met by dropping components from its end; the current
    // directory for a relative path none of whose directories exists yet.
    std::string dir = NativePath(path);
    struct stat st {};
    while (!dir.empty() && !(::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        const auto slash = dir.find_last_of('/');
        if (slash == std::string::npos)
            dir.clear();
        else
            dir.erase(slash == 0 ? 1 : slash);  // "/x" goes on to "/"
    }
    struct statvfs vfs {};
    if (::statvfs(dir.empty() ? "." : dir.c_str(), &vfs) != 0)
        return -1;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

// --- Directory search ------------------------------------------------------------

namespace {

struct Search {
    std::string directory;  // native, with a trailing slash or empty
    std::string pattern;
    DIR* dir = nullptr;  // null for a search without wildcards
};

// DOS wildcard match; letters compare without case, as DOS names do.
bool Matches(const char* pattern, const char* name) {
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    while (*pattern != '\0') {
        if (*pattern == '*') {
            for (const char* rest = name;; ++rest) {
                if (Matches(pattern + 1, rest))
                    return true;
                if (*rest == '\0')
                    return false;
            }
        }
        if (*name == '\0')
            return false;
        if (*pattern != '?' && fold(*pattern) != fold(*name))
            return false;
        ++pattern;
        ++name;
    }
    return *name == '\0';
}

// Fills rec from the entry if it passes the attribute filter.
bool Accept(Search& search, const std::string& name, TSearchRec& rec) {
    struct stat st {};
    if (::stat((search.directory + name).c_str(), &st) != 0)
        return false;
    const int attr = AttrOf(name, st);
    if ((attr & rec.ExcludeAttr) != 0)
        return false;
    rec.Name = name;
    rec.Attr = attr;
    rec.Size = static_cast<std::int64_t>(st.st_size);
    rec.Time = posix::PackDosTime(st.st_mtime);
    return true;
}

int Next(Search& search, TSearchRec& rec) {
    if (search.dir == nullptr)
        return kDosNoMoreFiles;
    while (const dirent* entry = ::readdir(search.dir)) {
        if (Matches(search.pattern.c_str(), entry->d_name) && Accept(search, entry->d_name, rec))
            return 0;
    }
    return kDosNoMoreFiles;
}

}  // namespace

int FindFirst(const std::string& path, int attr, TSearchRec& rec) {
    FindClose(rec);
    const std::string native = NativePath(path);
    auto* search = new Search;
    const auto slash = native.find_last_of('/');
    search->directory = slash == std::string::npos ? "" : native.substr(0, slash + 1);
    search->pattern = slash == std::string::npos ? native : native.substr(slash + 1);
    rec.FindHandle = search;
    rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    if (search->pattern.find_first_of("*?") == std::string::npos) {
        // A plain name: one lookup, no directory scan.
        const int result = search->pattern.empty()
                               ? kDosPathNotFound
                               : (Accept(*search, search->pattern, rec) ? 0 : kDosFileNotFound);
        if (result != 0)
            FindClose(rec);
        return result;
    }
    search->dir = ::opendir(search->directory.empty() ? "." : search->directory.c_str());
    if (search->dir == nullptr) {
        const int err = posix::DosError(errno);
        FindClose(rec);
        return err == kDosFileNotFound ? kDosPathNotFound : err;
    }
    const int result = Next(*search, rec);
    if (result != 0)
        FindClose(rec);
    return result;
}

int FindNext(TSearchRec& rec) {
    if (rec.FindHandle == nullptr)
        return kDosNoMoreFiles;
    return Next(*static_cast<Search*>(rec.FindHandle), rec);
}

void FindClose(TSearchRec& rec) {
    auto* search = static_cast<Search*>(rec.FindHandle);
    if (search == nullptr)
        return;
    if (search->dir != nullptr)
        ::closedir(search->dir);
    delete search;
    rec.FindHandle = nullptr;
}
