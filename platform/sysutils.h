// sysutils.h - exceptions, short strings and file services of the class library.
//
// The portable part (exceptions, string helpers) lives in sysutils.cpp; the
// file services are implemented once per host in posix/files.cpp and
// win32/files.cpp. Every host error is turned into these results in the
// backend, so callers never see errno or GetLastError() values.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// The base of every exception of the programs; it carries only its message.
class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// DOS error numbers: what EInOutError::ErrorCode and the int results of the
// file services below hold. Each backend turns its host's errors into these in
// one function (DosError in posix/files.cpp and win32/files.cpp).
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyOpenFiles = 4;
constexpr int kDosAccessDenied = 5;  // also: exists already, in use, read-only
constexpr int kDosInvalidDrive = 15;
constexpr int kDosNoMoreFiles = 18;  // a directory search has no further match
constexpr int kDosWriteFault = 29;
constexpr int kDosReadFault = 30;
constexpr int kDosGeneralFailure = 31;  // any host error without a closer number
constexpr int kDosDiskFull = 39;
constexpr int kDosInvalidParameter = 87;

// What a DOS error number means, in a few words ("access denied"); "unknown
// error" for a number not listed above.
const char* DosErrorText(int error_code);

// A failed file-system operation of the run-time library, with its DOS error
// number. The message gives both: "I/O error 5 (access denied)".
class EInOutError : public Exception {
  public:
    explicit EInOutError(int error_code);
    int ErrorCode;
};

// The run-time library's out-of-memory error.
class EOutOfMemory : public Exception {
  public:
    EOutOfMemory() : Exception("Out of memory") {}
};

// Strings handed between the components are short strings: at most 255
// characters. ShortString cuts a longer value to that capacity.
constexpr std::size_t kShortStringMax = 255;
std::string ShortString(std::string s);

// Case folding of the letters A to Z only; every other byte stays as it is.
std::string UpperCase(std::string s);
std::string LowerCase(std::string s);
// Compares two strings ignoring the case of A to Z only: <0, 0 or >0.
int CompareText(const std::string& a, const std::string& b);
// A host path in the programs' form: every slash becomes a backslash (the
// separator of program paths and of archive member names).
std::string Backslashed(std::string path);

// --- File services -------------------------------------------------------------
//
// Paths use backslashes as separators; the POSIX backend also accepts slashes.
// A leading drive letter ("C:") names the host's one file system on POSIX.

using THandle = std::intptr_t;
constexpr THandle kInvalidHandle = -1;

// Open modes of FileOpen and TFileStream; a share mode is or-ed to the access mode.
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareCompat = 0x0000;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyRead = 0x0030;
constexpr std::uint16_t fmShareDenyNone = 0x0040;
// TFileStream only: create the file, replacing an existing one.
constexpr std::uint16_t fmCreate = 0xFFFF;
// TFileStream only: as fmCreate, but a name that is a symbolic link (on Windows
// any reparse point) fails to create instead of being written through; for
// files placed below a directory whose contents the caller does not control.
constexpr std::uint16_t fmCreateNoFollow = 0xFFFE;

// DOS file attributes.
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;

// Seek origins.
constexpr int soFromBeginning = 0;
constexpr int soFromCurrent = 1;
constexpr int soFromEnd = 2;

// Each returns kInvalidHandle on failure. FileCreate creates or truncates a
// file; it fails for a file that this process has open for reading (on
// Windows by the share modes, on POSIX because the backend keeps the files
// FileOpen opened with read access). FileCreateNoFollow also fails when the
// name is a symbolic link or another reparse point, rather than following it.
THandle FileOpen(const std::string& path, std::uint16_t mode);
THandle FileCreate(const std::string& path);
THandle FileCreateNoFollow(const std::string& path);
// Each returns the byte count moved, or -1 on failure.
std::int64_t FileRead(THandle handle, void* buffer, std::int64_t count);
std::int64_t FileWrite(THandle handle, const void* buffer, std::int64_t count);
// Returns the new position, or -1 on failure.
std::int64_t FileSeek(THandle handle, std::int64_t offset, int origin);
// Sets the file's length to its current position; false on failure.
bool FileTruncate(THandle handle);
// Tells the file system that the file will grow to size bytes, so that it can
// place them at once; the file's length and contents stay as they are. A hint:
// a host that cannot take it ignores it.
void FileReserve(THandle handle, std::int64_t size);
void FileClose(THandle handle);

// Packed DOS date and time in local time: low word time (hours 15-11,
// minutes 10-5, seconds/2 4-0), high word date (years since 1980 15-9,
// month 8-5, day 4-0). FileGetDate returns -1 on failure; FileSetDate returns
// 0 or a DOS error number.
std::int32_t FileGetDate(THandle handle);
int FileSetDate(THandle handle, std::int32_t age);
// The packed DOS date and time of a named file, or -1.
std::int32_t FileAge(const std::string& path);

// FileGetAttr returns the attribute bits or -1; FileSetAttr returns 0 or a DOS
// error number.
int FileGetAttr(const std::string& path);
int FileSetAttr(const std::string& path, int attr);

bool FileExists(const std::string& path);
bool DeleteFile(const std::string& path);
// True when the last component of path is itself a symbolic link (on Windows a
// reparse point: a symbolic link, junction or mount point), whether or not
// what it points to exists.
bool FileIsLink(const std::string& path);

// --- Files below a directory ------------------------------------------------------
//
// A program that writes the members of an archive below a target directory cannot trust what
// it found there a moment before: a directory it looked at can be renamed away and a link put
// in its place before the next file is made in it, and a path opened by name then leads
// wherever the link points. These services take the directory (base, used as it is: the
// caller's choice) and a path below it (below: components separated by backslashes or
// slashes), and reach nothing below base through a link. On POSIX each directory is opened
// from a handle of the one above it, from base down, none of them through a symbolic link
// (posix::OpenDirectoryBeneath), and the file is made or changed relative to the last one,
// never through a link in its own place. On Windows, whose calls up to XP open nothing
// relative to a directory, every component below base is looked at for a reparse point
// (symbolic link, junction, mount point) right before the file is made or changed, each
// time, and the file is opened as FileCreateNoFollow opens it.
//
// Empty and "." components of below are passed over; a ".." component is refused
// (BelowComponents). On failure the host's own error stays where the host keeps it (errno,
// GetLastError()), for a message that gives the system's reason.

// The components of a path below a directory, in order, without empty and "." components;
// false when one is "..", which would leave the directory.
bool BelowComponents(const std::string& below, std::vector<std::string>& components);

// Makes every directory of below (the whole path names a directory) that is missing, outermost
// first. Returns 0 or a DOS error number; failed (when not null) then gets the directory
// that could not be opened or made, as base followed by its part of below.
int ForceDirectoriesBelow(const std::string& base, const std::string& below,
                          std::string* failed = nullptr);
// Creates or truncates the file below, whose directories exist, for reading and writing, as
// FileCreate does (a file this process has open for reading is refused); kInvalidHandle
// on failure, also when the file's own name is a link.
THandle FileCreateBelow(const std::string& base, const std::string& below);
// FileSetAttr and DeleteFile of the file below: 0 or a DOS error number, true on success.
int FileSetAttrBelow(const std::string& base, const std::string& below, int attr);
bool DeleteFileBelow(const std::string& base, const std::string& below);

// Directory services; each returns true on success.
bool CreateDir(const std::string& path);
bool RemoveDir(const std::string& path);
bool SetCurrentDir(const std::string& path);
std::string GetCurrentDir();

// Free bytes on a drive: 0 is the current drive, 1 is A, 2 is B and so on.
// Returns -1 for a drive that does not exist or cannot be asked.
std::int64_t DiskFree(int drive);
// Free bytes where path would be written, or -1 when that cannot be asked. On
// Windows that is the drive of its letter ("D:..."), or the current drive for
// a path without one; on POSIX the file system that holds the path's nearest
// existing directory (the path itself when it is one, else its parent, and so
// on up to the current directory for a relative path).
std::int64_t DiskFreeFor(const std::string& path);

// A directory search. FindFirst matches the last component of path (which may
// hold the wildcards * and ?) and returns 0 for a first match or a DOS error
// number; FindNext continues it; FindClose releases it. Normal files always
// match; hidden, system and directory entries only when attr asks for them.
struct TSearchRec {
    std::int32_t Time = 0;  // packed DOS date and time
    std::int64_t Size = 0;
    int Attr = 0;
    std::string Name;
    // Backend state of the search.
    int ExcludeAttr = 0;
    void* FindHandle = nullptr;
};
int FindFirst(const std::string& path, int attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);
