// files.cpp - the file services of sysutils.h over the Win32 API.
//
// Paths go to the system as they are; drive letters, both separators and the
// system's case-blind names all behave as on DOS. Share modes are enforced by
// the system: the compatibility mode has no Win32 counterpart and opens the
// file exclusively, as FileCreate does. Links are reparse points (symbolic
// links, junctions, mount points): FileIsLink tells them by their attribute,
// and FileCreateNoFollow refuses them; the services of files below a directory
// look at every component for one right before each use. Attributes are the DOS bits of the
// system's attributes. Times are stored in UTC and converted through the
// local time zone.
#include "platform/dostime.h"
#include "platform/sysutils.h"

#include "platform/win32/native.h"

#include <vector>

namespace win32 {

int DosError(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
            return kDosFileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
            return kDosPathNotFound;
        case ERROR_TOO_MANY_OPEN_FILES:
            return kDosTooManyOpenFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_DIR_NOT_EMPTY:
        case ERROR_CURRENT_DIRECTORY:
            return kDosAccessDenied;
        case ERROR_INVALID_DRIVE:
        case ERROR_NOT_READY:
            return kDosInvalidDrive;
        case ERROR_NO_MORE_FILES:
            return kDosNoMoreFiles;
        case ERROR_WRITE_FAULT:
            return kDosWriteFault;
        case ERROR_READ_FAULT:
            return kDosReadFault;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return kDosDiskFull;
        case ERROR_INVALID_PARAMETER:
            return kDosInvalidParameter;
        default:
            return kDosGeneralFailure;
    }
}

// A DOS date and time is local time. Both directions convert with the time-zone rule in force
// at that date (daylight saving time or not), not with today's bias, which is what
// FileTimeToLocalFileTime and LocalFileTimeToFileTime would apply.
std::int32_t PackDosTime(const FILETIME& utc) {
    SYSTEMTIME universal{};
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&utc, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &st))
        return kFirstDosDateTime;
    return PackDosDateTime({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond});
}

bool UnpackDosTime(std::int32_t age, FILETIME& utc) {
    FILETIME local{};
    SYSTEMTIME local_st{};
    SYSTEMTIME universal{};
    return DosDateTimeToFileTime(DosDatePart(age), DosTimePart(age), &local) &&
           FileTimeToSystemTime(&local, &local_st) &&
           TzSpecificLocalTimeToSystemTime(nullptr, &local_st, &universal) &&
           SystemTimeToFileTime(&universal, &utc);
}

}  // namespace win32

namespace {

HANDLE HandleOf(THandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

THandle ToHandle(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? kInvalidHandle : reinterpret_cast<THandle>(h);
}

// ReadFile and WriteFile move at most a DWORD's worth at once.
constexpr std::int64_t kMaxChunk = 1 << 30;

}  // namespace

THandle FileOpen(const std::string& path, std::uint16_t mode) {
    static constexpr DWORD kAccess[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    static constexpr DWORD kShare[] = {0, 0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE};
    const unsigned access = mode & 3u;
    const unsigned share = (mode & 0xF0u) >> 4;
    if (access > 2 || share > 4 || (mode & ~0xF3u) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return kInvalidHandle;
    }
    return ToHandle(CreateFileA(path.c_str(), kAccess[access], kShare[share], nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

THandle FileCreate(const std::string& path) {
    return ToHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

THandle FileCreateNoFollow(const std::string& path) {
    const DWORD attr = GetFileAttributesA(path.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return kInvalidHandle;
    }
    // Should a link appear after the look, the open takes the link itself, not
    // what it points to, and the handle shows it.
    const HANDLE h =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return kInvalidHandle;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return kInvalidHandle;
    }
    return ToHandle(h);
}

std::int64_t FileRead(THandle handle, void* buffer, std::int64_t count) {
    auto* p = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const auto want = static_cast<DWORD>(count - done < kMaxChunk ? count - done : kMaxChunk);
        DWORD got = 0;
        if (!ReadFile(HandleOf(handle), p + done, want, &got, nullptr))
            return done > 0 ? done : -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

std::int64_t FileWrite(THandle handle, const void* buffer, std::int64_t count) {
    const auto* p = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const auto want = static_cast<DWORD>(count - done < kMaxChunk ? count - done : kMaxChunk);
        DWORD put = 0;
        if (!WriteFile(HandleOf(handle), p + done, want, &put, nullptr) || put == 0)
            return done > 0 ? done : -1;
        done += put;
    }
    return done;
}

std::int64_t FileSeek(THandle handle, std::int64_t offset, int origin) {
    const DWORD method =
        origin == soFromCurrent ? FILE_CURRENT : (origin == soFromEnd ? FILE_END : FILE_BEGIN);
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(HandleOf(handle), distance, &position, method))
        return -1;
    return position.QuadPart;
}

// Windows extends a file's allocation as it is written quickly enough; there is
// no reservation that keeps the length unchanged on every supported version.
void FileReserve(THandle, std::int64_t) {}

bool FileTruncate(THandle handle) {
    return SetEndOfFile(HandleOf(handle)) != 0;
}

void FileClose(THandle handle) {
    if (handle != kInvalidHandle)
        CloseHandle(HandleOf(handle));
}

std::int32_t FileGetDate(THandle handle) {
    FILETIME written{};
    if (!GetFileTime(HandleOf(handle), nullptr, nullptr, &written))
        return -1;
    return win32::PackDosTime(written);
}

int FileSetDate(THandle handle, std::int32_t age) {
    FILETIME utc{};
    if (!win32::UnpackDosTime(age, utc))
        return kDosInvalidParameter;
    return SetFileTime(HandleOf(handle), nullptr, &utc, &utc) ? 0 : win32::DosError(GetLastError());
}

std::int32_t FileAge(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return -1;
    return win32::PackDosTime(data.ftLastWriteTime);
}

int FileGetAttr(const std::string& path) {
    const DWORD attr = GetFileAttributesA(path.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES)
        return -1;
    return static_cast<int>(attr & faAnyFile);
}

int FileSetAttr(const std::string& path, int attr) {
    // Only these bits can be set; the system wants NORMAL rather than none.
    DWORD value = static_cast<DWORD>(attr & (faReadOnly | faHidden | faSysFile | faArchive));
    if (value == 0)
        value = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesA(path.c_str(), value) ? 0 : win32::DosError(GetLastError());
}

bool FileExists(const std::string& path) {
    const DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FileIsLink(const std::string& path) {
    const DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool DeleteFile(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

// --- Files below a directory -------------------------------------------------------

namespace {

// base followed by the first count components, separated by backslashes.
std::string JoinedBelow(const std::string& base, const std::vector<std::string>& parts,
                        std::size_t count) {
    std::string path = base;
    for (std::size_t i = 0; i < count; ++i) {
        if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':')
            path += '\\';
        path += parts[i];
    }
    return path;
}

// Looks at each of the first count components below base, outermost first, right before
// the caller uses the path: true when every one is a directory and none a reparse point.
// With create a missing one is made (and looked at again, for what stands there once it
// is made). On failure GetLastError() says why, and failed (when not null) names the
// component.
bool DirectoriesBelowHold(const std::string& base, const std::vector<std::string>& parts,
                          std::size_t count, bool create, std::string* failed) {
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string path = JoinedBelow(base, parts, i);
        DWORD attr = GetFileAttributesA(path.c_str());
        DWORD error = ERROR_SUCCESS;
        if (attr == INVALID_FILE_ATTRIBUTES && create) {
            if (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
                attr = GetFileAttributesA(path.c_str());
        }
        if (attr == INVALID_FILE_ATTRIBUTES)
            error = GetLastError();
        else if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            error = ERROR_CANT_RESOLVE_FILENAME;
        else if ((attr & FILE_ATTRIBUTE_DIRECTORY) == 0)
            error = create ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND;
        if (error != ERROR_SUCCESS) {
            if (failed != nullptr)
                *failed = path;
            SetLastError(error);
            return false;
        }
    }
    return true;
}

// The file below base, its directories looked at as DirectoriesBelowHold does; empty, with
// the reason in GetLastError(), when below leaves base or a directory does not hold.
std::string FileBelow(const std::string& base, const std::string& below) {
    std::vector<std::string> parts;
    if (!BelowComponents(below, parts) || parts.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return std::string();
    }
    if (!DirectoriesBelowHold(base, parts, parts.size() - 1, false, nullptr))
        return std::string();
    return JoinedBelow(base, parts, parts.size());
}

}  // namespace

int ForceDirectoriesBelow(const std::string& base, const std::string& below, std::string* failed) {
    std::vector<std::string> parts;
    if (!BelowComponents(below, parts)) {
        SetLastError(ERROR_INVALID_NAME);
        if (failed != nullptr)
            *failed = base + below;
        return kDosPathNotFound;
    }
    if (DirectoriesBelowHold(base, parts, parts.size(), true, failed))
        return 0;
    return win32::DosError(GetLastError());
}

THandle FileCreateBelow(const std::string& base, const std::string& below) {
    const std::string path = FileBelow(base, below);
    return path.empty() ? kInvalidHandle : FileCreateNoFollow(path);
}

int FileSetAttrBelow(const std::string& base, const std::string& below, int attr) {
    const std::string path = FileBelow(base, below);
    if (path.empty())
        return win32::DosError(GetLastError());
    if (FileIsLink(path)) {
        SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return win32::DosError(ERROR_CANT_RESOLVE_FILENAME);
    }
    return FileSetAttr(path, attr);
}

bool DeleteFileBelow(const std::string& base, const std::string& below) {
    // A reparse point in the file's own place is removed itself, not what it points to.
    const std::string path = FileBelow(base, below);
    return !path.empty() && DeleteFileA(path.c_str()) != 0;
}

bool CreateDir(const std::string& path) {
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool RemoveDir(const std::string& path) {
    return RemoveDirectoryA(path.c_str()) != 0;
}

bool SetCurrentDir(const std::string& path) {
    return SetCurrentDirectoryA(path.c_str()) != 0;
}

std::string GetCurrentDir() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
        if (n == 0)
            return std::string();
        if (n < buffer.size())
            return std::string(buffer.data(), n);
        buffer.resize(n);  // n counts the terminating zero when the buffer is short
    }
}

std::int64_t DiskFree(int drive) {
    if (drive < 0 || drive > 26)
        return -1;
    const char root[] = {static_cast<char>('A' + drive - 1), ':', '\\', '\0'};
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExA(drive == 0 ? nullptr : root, &available, nullptr, nullptr))
        return -1;
    return static_cast<std::int64_t>(available.QuadPart);
}

std::int64_t DiskFreeFor(const std::string& path) {
    int drive = 0;
    if (path.size() >= 2 && path[1] == ':') {
        const char letter =
            path[0] >= 'a' && path[0] <= 'z' ? static_cast<char>(path[0] - 32) : path[0];
        drive = static_cast<unsigned char>(letter) - 64;
    }
    return DiskFree(drive);
}

// --- Directory search ------------------------------------------------------------

namespace {

bool HasWildcards(const std::string& path) {
    const auto slash = path.find_last_of("\\/:");
    return path.find_first_of("*?", slash == std::string::npos ? 0 : slash + 1) !=
           std::string::npos;
}

// Fills rec from the entry if it passes the attribute filter.
bool Accept(const WIN32_FIND_DATAA& data, TSearchRec& rec) {
    const int attr = static_cast<int>(data.dwFileAttributes & faAnyFile);
    if ((attr & rec.ExcludeAttr) != 0)
        return false;
    rec.Name = data.cFileName;
    rec.Attr = attr;
    rec.Size =
        static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    rec.Time = win32::PackDosTime(data.ftLastWriteTime);
    return true;
}

// Moves on to the next entry that passes the filter: 0 or kDosNoMoreFiles.
int Next(HANDLE search, TSearchRec& rec) {
    WIN32_FIND_DATAA data{};
    while (FindNextFileA(search, &data))
        if (Accept(data, rec))
            return 0;
    return kDosNoMoreFiles;
}

}  // namespace

// A search whose entries are all filtered out ends like one that matched
// nothing: kDosFileNotFound for a plain name, kDosNoMoreFiles for a pattern,
// as the POSIX backend does.
int FindFirst(const std::string& path, int attr, TSearchRec& rec) {
    FindClose(rec);
    rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    WIN32_FIND_DATAA data{};
    const HANDLE search = FindFirstFileA(path.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        const int err = win32::DosError(GetLastError());
        return err == kDosFileNotFound && HasWildcards(path) ? kDosNoMoreFiles : err;
    }
    rec.FindHandle = search;
    if (Accept(data, rec) || Next(search, rec) == 0)
        return 0;
    FindClose(rec);
    return HasWildcards(path) ? kDosNoMoreFiles : kDosFileNotFound;
}

int FindNext(TSearchRec& rec) {
    if (rec.FindHandle == nullptr)
        return kDosNoMoreFiles;
    return Next(rec.FindHandle, rec);
}

void FindClose(TSearchRec& rec) {
    if (rec.FindHandle == nullptr)
        return;
    ::FindClose(rec.FindHandle);
    rec.FindHandle = nullptr;
}
