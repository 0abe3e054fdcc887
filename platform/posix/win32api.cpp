// win32api.cpp - the kernel half of win32api.h over POSIX: files, directories, times, texts.
//
// Windows semantics that keldra relies on are kept where POSIX differs: DeleteFileA refuses
// a read-only file (no write bit for anyone, the platform's read-only attribute) until
// SetFileAttributesA clears it; CreateFileA opens regular files only; DosDateTimeToFileTime
// refuses impossible dates and times. A symbolic link is what Windows calls a reparse point:
// GetFileAttributesA reports it as one without following it (a directory flag as well when it
// leads to a directory), CreateFileA with FILE_FLAG_OPEN_REPARSE_POINT does not follow it,
// and CREATE_NEW never does. File times go to the access and modification times; POSIX has
// no settable creation time. Local times are converted to UTC with the offset in force at
// each date; the offsets of the days met are kept, since the C library looks at its zone
// file anew on every conversion.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "platform/dostime.h"
#include "platform/posix/beneath.h"
#include "platform/posix/native.h"
#include "platform/posix/terminal.h"
#include "platform/win32api.h"

namespace {

// FILETIME ticks (100 ns) per second, and the ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t TICKS_PER_SECOND = 10000000;
constexpr std::int64_t EPOCH_TICKS = 116444736000000000;

// The output limit of wsprintfA, terminating zero included.
constexpr std::size_t WSPRINTF_LIMIT = 1024;

bool is_drive_only(const char* path) {
    const char c = path[0];
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':' && path[2] == 0;
}

std::string host_path(const char* path) {
    return posix::NativePath(path);
}

int fd_of(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

bool read_only(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The civil date of a day count from 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    static const unsigned DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

std::int64_t ticks_of(const FILETIME& ft) {
    return static_cast<std::int64_t>((std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
}

FILETIME file_time_of(std::int64_t ticks) {
    const auto v = static_cast<std::uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// Floor division, so that times before 1970 split into seconds and a positive remainder.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

struct timespec timespec_of(const FILETIME& ft) {
    const std::int64_t rel = ticks_of(ft) - EPOCH_TICKS;
    const std::int64_t sec = floor_div(rel, TICKS_PER_SECOND);
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>((rel - sec * TICKS_PER_SECOND) * 100);
    return ts;
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE, LPSTR filename, DWORD size) {
    if (filename == nullptr || size == 0) {
        return 0;
    }
    char path[MAX_PATH];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path)) {
        filename[0] = 0;
        return 0;
    }
    // As on Windows, a name that does not fit is cut and the whole buffer size returned.
    const auto len = static_cast<DWORD>(n);
    const DWORD copied = len < size ? len : size - 1;
    std::memcpy(filename, path, copied);
    filename[copied] = 0;
    return len < size ? len : size;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
        if (buffer != nullptr && size > 0) {
            buffer[0] = 0;
        }
        return 0;
    }
    const auto len = static_cast<DWORD>(std::strlen(cwd));
    DWORD result = len;
    if (buffer != nullptr && len < size) {
        std::memcpy(buffer, cwd, len + 1);
    } else {
        // Too small: the size needed, terminating zero included, and an empty buffer.
        if (buffer != nullptr && size > 0) {
            buffer[0] = 0;
        }
        result = len + 1;
    }
    std::free(cwd);
    return result;
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    if (path == nullptr || path[0] == 0) {
        return FALSE;
    }
    if (is_drive_only(path)) {
        return TRUE;
    }
    const std::string host = host_path(path);
    return !host.empty() && ::chdir(host.c_str()) == 0 ? TRUE : FALSE;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    if (path == nullptr || path[0] == 0) {
        return FALSE;
    }
    return ::mkdir(host_path(path).c_str(), 0777) == 0 ? TRUE : FALSE;
}

BOOL DeleteFileA(LPCSTR name) {
    if (name == nullptr) {
        return FALSE;
    }
    const std::string host = host_path(name);
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return FALSE;
    }
    if (S_ISREG(st.st_mode) && read_only(st)) {
        errno = EACCES;
        return FALSE;
    }
    return ::unlink(host.c_str()) == 0 ? TRUE : FALSE;
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
    if (name == nullptr) {
        return FALSE;
    }
    const std::string host = host_path(name);
    struct stat st {};
    // chmod follows links; a link's own attributes cannot be set.
    if (::lstat(host.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
        return FALSE;
    }
    mode_t mode = st.st_mode & 07777;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else if (read_only(st)) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode |= static_cast<mode_t>((S_IWUSR | S_IWGRP | S_IWOTH) & ~mask) | S_IWUSR;
    }
    return ::chmod(host.c_str(), mode) == 0 ? TRUE : FALSE;
}

DWORD GetFileAttributesA(LPCSTR name) {
    if (name == nullptr) {
        return INVALID_FILE_ATTRIBUTES;
    }
    const std::string host = host_path(name);
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) {
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISLNK(st.st_mode)) {
        // As Windows marks a link to a directory as a directory; a dangling link is a file.
        struct stat target {};
        const bool to_directory = ::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return FILE_ATTRIBUTE_REPARSE_POINT |
               (to_directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
    }
    if (S_ISDIR(st.st_mode)) {
        return FILE_ATTRIBUTE_DIRECTORY;
    }
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (S_ISREG(st.st_mode) && read_only(st)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    return attributes;
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD attributes, HANDLE) {
    if (name == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_RDONLY;
    if ((access & GENERIC_WRITE) != 0) {
        flags = (access & GENERIC_READ) != 0 ? O_RDWR : O_WRONLY;
    }
    switch (disposition) {
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            flags |= O_TRUNC;
            break;
        default:
            return INVALID_HANDLE_VALUE;
    }
    if ((attributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0) {
        // A link itself is no regular file, so its open fails below or here.
        flags |= O_NOFOLLOW;
    }
    if (disposition == CREATE_NEW) {
        // O_EXCL makes a new regular file or fails, whatever stands under the name (a FIFO or
        // a link among them): there is nothing to wait for and nothing to check.
        const int fd = ::open(host_path(name).c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
        return fd < 0 ? INVALID_HANDLE_VALUE : handle_of(fd);
    }
    // Non-blocking open, so that a FIFO of that name cannot hang the caller; only regular
    // files are accepted, as Windows opens no directories or devices by a plain name.
    const int fd = ::open(host_path(name).c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return handle_of(fd);
}

BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void*) {
    if (written != nullptr) {
        *written = 0;
    }
    if (file == INVALID_HANDLE_VALUE || (data == nullptr && size != 0)) {
        return FALSE;
    }
    const auto* bytes = static_cast<const char*>(data);
    DWORD done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_of(file), bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<DWORD>(n);
    }
    if (written != nullptr) {
        *written = done;
    }
    return done == size ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    return ::close(fd_of(handle)) == 0 ? TRUE : FALSE;
}

BOOL DosDateTimeToFileTime(WORD dos_date, WORD dos_time, LPFILETIME file_time) {
    if (file_time == nullptr) {
        return FALSE;
    }
    const TDosDateTime t = UnpackDosDateTime(dos_date, dos_time);
    if (t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > days_in_month(t.Year, t.Month) ||
        t.Hour > 23 || t.Minute > 59 || t.Second > 59) {
        return FALSE;
    }
    const std::int64_t seconds =
        days_from_civil(t.Year, t.Month, t.Day) * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
    *file_time = file_time_of(seconds * TICKS_PER_SECOND + EPOCH_TICKS);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
    if (file_time == nullptr || system_time == nullptr ||
        (file_time->dwHighDateTime & 0x80000000u) != 0) {
        return FALSE;
    }
    const std::int64_t rel = ticks_of(*file_time) - EPOCH_TICKS;
    const std::int64_t sec = floor_div(rel, TICKS_PER_SECOND);
    const std::int64_t days = floor_div(sec, 86400);
    const std::int64_t in_day = sec - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    system_time->wYear = static_cast<WORD>(year);
    system_time->wMonth = static_cast<WORD>(month);
    // 1970-01-01 was a Thursday.
    system_time->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);
    system_time->wDay = static_cast<WORD>(day);
    system_time->wHour = static_cast<WORD>(in_day / 3600);
    system_time->wMinute = static_cast<WORD>(in_day / 60 % 60);
    system_time->wSecond = static_cast<WORD>(in_day % 60);
    system_time->wMilliseconds = static_cast<WORD>((rel - sec * TICKS_PER_SECOND) / 10000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time) {
    if (system_time == nullptr || file_time == nullptr) {
        return FALSE;
    }
    const SYSTEMTIME& t = *system_time;
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > days_in_month(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 ||
        t.wSecond > 59 || t.wMilliseconds > 999) {
        return FALSE;
    }
    const std::int64_t seconds = days_from_civil(t.wYear, t.wMonth, t.wDay) * 86400 +
                                 t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    *file_time = file_time_of(seconds * TICKS_PER_SECOND + EPOCH_TICKS + t.wMilliseconds * 10000);
    return TRUE;
}

namespace {

// The offsets from UTC (local time minus UTC, in seconds) of days that keep one offset from
// their first second to their last, by the day's number from 1970-01-01: a direct-mapped
// table whose slots hold their day, for the zone named by TZ when they were kept. A zone
// changes its offset at most once a day, so a day whose first and last seconds have one
// offset has it throughout.
struct DayOffset {
    std::int64_t day;
    long offset;
    bool valid;
};
constexpr std::size_t DAY_OFFSET_SLOTS = 256;
DayOffset day_offsets[DAY_OFFSET_SLOTS];
bool offsets_zone_set = false;
std::string offsets_zone;

// The slot of day, the table emptied first when TZ names another zone than it was kept for.
DayOffset& day_slot(std::int64_t day) {
    const char* zone = std::getenv("TZ");
    if ((zone != nullptr) != offsets_zone_set || (zone != nullptr && offsets_zone != zone)) {
        std::fill(std::begin(day_offsets), std::end(day_offsets), DayOffset{0, 0, false});
        offsets_zone_set = zone != nullptr;
        offsets_zone = zone != nullptr ? zone : "";
    }
    return day_offsets[static_cast<std::uint64_t>(day) % DAY_OFFSET_SLOTS];
}

// The offset in force at the UTC time t, from the zone as loaded (localtime_r, unlike mktime,
// does not look at the zone file again).
bool offset_at(std::time_t t, long& offset) {
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) {
        return false;
    }
    offset = tm.tm_gmtoff;
    return true;
}

}  // namespace

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     LPSYSTEMTIME utc) {
    FILETIME check{};
    if (zone != nullptr || utc == nullptr || !SystemTimeToFileTime(local, &check)) {
        return FALSE;
    }
    const std::int64_t day = days_from_civil(local->wYear, local->wMonth, local->wDay);
    const std::int64_t local_seconds =
        day * 86400 + local->wHour * 3600 + local->wMinute * 60 + local->wSecond;
    DayOffset& slot = day_slot(day);
    std::int64_t t = 0;
    if (slot.valid && slot.day == day) {
        t = local_seconds - slot.offset;
    } else {
        // mktime takes the fields with the offset in force at that local time.
        std::tm tm{};
        tm.tm_year = local->wYear - 1900;
        tm.tm_mon = local->wMonth - 1;
        tm.tm_mday = local->wDay;
        tm.tm_hour = local->wHour;
        tm.tm_min = local->wMinute;
        tm.tm_sec = local->wSecond;
        tm.tm_isdst = -1;
        errno = 0;
        const std::time_t made = std::mktime(&tm);
        if (made == static_cast<std::time_t>(-1) && errno != 0) {
            return FALSE;
        }
        t = static_cast<std::int64_t>(made);
        const long offset = static_cast<long>(local_seconds - t);
        long first = 0;
        long last = 0;
        if (offset_at(static_cast<std::time_t>(day * 86400 - offset), first) &&
            offset_at(static_cast<std::time_t>(day * 86400 + 86399 - offset), last) &&
            first == offset && last == offset) {
            slot = DayOffset{day, offset, true};
        }
    }
    const FILETIME ft =
        file_time_of(t * TICKS_PER_SECOND + EPOCH_TICKS + local->wMilliseconds * 10000);
    return FileTimeToSystemTime(&ft, utc);
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* access, const FILETIME* write) {
    if (file == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    if (access != nullptr) {
        times[0] = timespec_of(*access);
    }
    if (write != nullptr) {
        times[1] = timespec_of(*write);
    }
    return ::futimens(fd_of(file), times) == 0 ? TRUE : FALSE;
}

DWORD GetTickCount() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

int lstrcmpA(LPCSTR a, LPCSTR b) {
    // Byte order, not the locale's collation: keldra only asks for equality.
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    const int r = std::strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

LPSTR lstrcpyA(LPSTR dst, LPCSTR src) {
    if (dst == nullptr || src == nullptr) {
        return nullptr;
    }
    return std::strcpy(dst, src);
}

int wsprintfA(LPSTR dst, LPCSTR format, ...) {
    if (dst == nullptr || format == nullptr) {
        return 0;
    }
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(dst, WSPRINTF_LIMIT, format, args);
    va_end(args);
    if (n < 0) {
        dst[0] = 0;
        return 0;
    }
    return n < static_cast<int>(WSPRINTF_LIMIT) ? n : static_cast<int>(WSPRINTF_LIMIT) - 1;
}

DWORD GetLastError() {
    return static_cast<DWORD>(errno);
}

namespace {

// The routines of SetConsoleCtrlHandler, the last added first, and the signals they take.
constexpr int CTRL_ROUTINES = 8;
PHANDLER_ROUTINE ctrl_routines[CTRL_ROUTINES];
volatile sig_atomic_t ctrl_routine_count = 0;

DWORD ctrl_event_of(int signal_number) {
    switch (signal_number) {
        case SIGINT:
            return CTRL_C_EVENT;
        case SIGHUP:
            return CTRL_CLOSE_EVENT;
        default:
            return CTRL_SHUTDOWN_EVENT;
    }
}

// Calls the routines for the signal's event; when none handles it, the signal ends the
// process with its default action once this handler returns.
void on_ctrl_signal(int signal_number) {
    const int saved = errno;
    const DWORD event = ctrl_event_of(signal_number);
    for (int i = ctrl_routine_count - 1; i >= 0; --i) {
        if (ctrl_routines[i](event)) {
            errno = saved;
            return;
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    ::raise(signal_number);
    errno = saved;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
    if (routine == nullptr || !add || ctrl_routine_count == CTRL_ROUTINES) {
        return FALSE;
    }
    ctrl_routines[ctrl_routine_count] = routine;
    ctrl_routine_count = ctrl_routine_count + 1;
    if (ctrl_routine_count == 1) {
        struct sigaction action {};
        action.sa_handler = on_ctrl_signal;
        ::sigemptyset(&action.sa_mask);
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            ::sigaddset(&action.sa_mask, signal_number);
        }
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            ::sigaction(signal_number, &action, nullptr);
        }
    }
    return TRUE;
}

// Directories below a directory ------------------------------------------------------------------

namespace {

// A path of the program's (backslashes) as the host's relative path, in out of size bytes;
// false when it does not fit.
bool host_relative(LPCSTR path, char* out, std::size_t size) {
    std::size_t n = 0;
    for (; path[n] != 0; ++n) {
        if (n + 1 >= size) {
            return false;
        }
        out[n] = path[n] == '\\' ? '/' : path[n];
    }
    out[n] = 0;
    return true;
}

// What a failed open of the component name below dir met: a link, or something else.
DWORD failure_below(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
               ? BENEATH_LINK
               : BENEATH_FAILED;
}

}  // namespace

BOOL OpenBaseDirectoryU(LPCSTR path, BeneathDirectory* dir) {
    dir->fd = -1;
    if (path == nullptr || path[0] == 0) {
        return FALSE;
    }
    dir->fd = ::open(host_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dir->fd >= 0 ? TRUE : FALSE;
}

namespace {

// Opens the components of host (the host form of path) from name on below at, which is
// base->fd or a directory opened below it that this closes, one at a time and never through a
// link; a component that is missing is made when create is set (made says with what), and
// when missing says every one of them is missing, it is made before it is opened.
DWORD open_components(const BeneathDirectory* base, int at, char* host, char* name, LPCSTR path,
                      BOOL create, bool missing, MadeDirectoryAttributes made,
                      BeneathDirectory* dir) {
    while (*name != 0) {
        char* slash = std::strchr(name, '/');
        if (slash != nullptr) {
            *slash = 0;
        }
        const std::size_t name_length = std::strlen(name);
        int next = missing ? -1 : posix::OpenDirectoryBeneath(at, name, name_length, false);
        if (next < 0 && (missing || errno == ENOENT) && create) {
            const std::size_t prefix = static_cast<std::size_t>(name - host) + name_length;
            const DWORD mode = made != nullptr ? made(path, prefix) : 0777;
            if (::mkdirat(at, name, static_cast<mode_t>(mode & 0777)) != 0 && errno != EEXIST) {
                if (at != base->fd) {
                    ::close(at);
                }
                return BENEATH_FAILED;
            }
            next = posix::OpenDirectoryBeneath(at, name, name_length, false);
        }
        const DWORD failure = next < 0 ? failure_below(at, name) : BENEATH_OK;
        if (at != base->fd) {
            ::close(at);
        }
        if (next < 0) {
            return failure;
        }
        at = next;
        name = slash != nullptr ? slash + 1 : name + name_length;
    }
    dir->fd = at;
    return BENEATH_OK;
}

}  // namespace

DWORD OpenDirectoryBeneathU(const BeneathDirectory* base, LPCSTR path, BOOL create,
                            MadeDirectoryAttributes made, BeneathDirectory* dir) {
    dir->fd = -1;
    char host[MAX_PATH];
    if (!host_relative(path, host, sizeof host)) {
        return BENEATH_FAILED;
    }
    const std::size_t length = std::strlen(host);
    // The usual case, a directory that exists, in one call.
    dir->fd = posix::OpenDirectoryBeneath(base->fd, host, length, false);
    if (dir->fd >= 0) {
        return BENEATH_OK;
    }
    if (errno == ENOENT && create) {
        // Missing directories are made mostly one at a time, each inside one there: the
        // deepest directory on the way that is there, the longest path first, and the rest
        // made below it.
        for (std::size_t end = length; end > 0;) {
            --end;
            if (host[end] != '/') {
                continue;
            }
            const int parent = posix::OpenDirectoryBeneath(base->fd, host, end, false);
            if (parent >= 0) {
                return open_components(base, parent, host, host + end + 1, path, create, true, made,
                                       dir);
            }
            if (errno != ENOENT) {
                break;
            }
        }
    }
    // A missing component to make, or one that is no directory, which may be a link: a
    // component at a time from the base, which tells them apart.
    if (errno != ELOOP && errno != ENOTDIR && (errno != ENOENT || !create)) {
        return BENEATH_FAILED;
    }
    return open_components(base, base->fd, host, host, path, create, false, made, dir);
}

void CloseDirectoryBeneathU(BeneathDirectory* dir) {
    if (dir->fd >= 0) {
        ::close(dir->fd);
    }
    dir->fd = -1;
}

HANDLE CreateFileBeneathU(const BeneathDirectory* dir, LPCSTR name, DWORD mode) {
    const int fd =
        ::openat(dir->fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                 static_cast<mode_t>(mode & 0777));
    return fd < 0 ? INVALID_HANDLE_VALUE : handle_of(fd);
}

DWORD CreateFileBeneathAgainU(const BeneathDirectory* base, BeneathDirectory* dir, LPCSTR path,
                              LPCSTR name, DWORD mode, HANDLE* file) {
    *file = INVALID_HANDLE_VALUE;
    char host[MAX_PATH];
    const std::size_t name_length = std::strlen(name);
    if (!host_relative(path, host, sizeof host - name_length - 1)) {
        errno = ENAMETOOLONG;
        return BENEATH_FAILED;
    }
#ifdef SYS_openat2
    // The path and the new file in one call: no link anywhere on the way, nothing outside
    // the base.
    const std::size_t length = std::strlen(host);
    host[length] = '/';
    std::memcpy(host + length + 1, name, name_length + 1);
    struct open_how how {};
    how.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    how.mode = mode & 0777;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const auto made = static_cast<int>(::syscall(SYS_openat2, base->fd, host, &how, sizeof how));
    if (made >= 0) {
        *file = handle_of(made);
        return BENEATH_OK;
    }
    if (errno == ELOOP || errno == EXDEV) {
        return BENEATH_LINK;
    }
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) {
        return BENEATH_FAILED;
    }
    host[length] = 0;
#endif
    // Without the call: the directory opened anew, and the file made in it.
    const int fd = posix::OpenDirectoryBeneath(base->fd, host, std::strlen(host), false);
    if (fd < 0) {
        return BENEATH_FAILED;
    }
    CloseDirectoryBeneathU(dir);
    dir->fd = fd;
    *file = CreateFileBeneathU(dir, name, mode);
    return *file != INVALID_HANDLE_VALUE ? BENEATH_OK : BENEATH_FAILED;
}

BOOL FinishFileBeneathU(const BeneathDirectory*, LPCSTR, DWORD) {
    return TRUE;
}

BOOL MoveFileBeneathU(const BeneathDirectory* dir, LPCSTR from, LPCSTR to) {
    return ::renameat(dir->fd, from, dir->fd, to) == 0 ? TRUE : FALSE;
}

BOOL DeleteFileBeneathU(const BeneathDirectory* dir, LPCSTR name) {
    return ::unlinkat(dir->fd, name, 0) == 0 ? TRUE : FALSE;
}

BOOL RemoveDirectoryBeneathU(const BeneathDirectory* dir, LPCSTR name) {
    return ::unlinkat(dir->fd, name, AT_REMOVEDIR) == 0 ? TRUE : FALSE;
}

void SystemErrorTextU(DWORD code, LPSTR out, DWORD size) {
    if (out == nullptr || size == 0) {
        return;
    }
    const char* text = std::strerror(static_cast<int>(code));
    std::snprintf(out, size, "%s", text);
}

// The status line ------------------------------------------------------------------------------

namespace {

// Whether standard output is a terminal, once looked at; and whether a status line is shown.
bool output_looked_at = false;
bool output_is_terminal = false;
bool status_shown = false;

// The columns a terminal gives the character at code point c: two for the wide characters of
// East Asian scripts and for emoji, one for the rest.
int columns_of(uint32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// text (UTF-8) cut to the characters that fit columns columns.
std::string cut_to_columns(const std::string& text, int columns) {
    std::size_t at = 0;
    int used = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? lead : lead & (0x7F >> n);
        for (std::size_t i = 1; i < n && at + i < text.size(); ++i) {
            c = c << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        used += columns_of(c);
        if (used > columns) {
            break;
        }
        at += n;
    }
    return text.substr(0, at);
}

}  // namespace

BOOL ShowStatusLineU(LPCSTR text) {
    if ((text == nullptr || text[0] == 0) && !status_shown) {
        return output_is_terminal ? TRUE : FALSE;
    }
    if (!output_looked_at) {
        output_looked_at = true;
        output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    }
    if (!output_is_terminal) {
        return FALSE;
    }
    // To the line's start, and the line cleared.
    std::string line = "\r\x1b[K";
    status_shown = text != nullptr && text[0] != 0;
    if (status_shown) {
        struct winsize size {};
        const int columns = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1
                                ? size.ws_col - 1
                                : 79;
        line += cut_to_columns(posix::TerminalText(text), columns);
    }
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return TRUE;
}

BOOL WriteStdTextU(DWORD which, LPCSTR text) {
    ShowStatusLineU("");
    if (which == STD_ERROR_HANDLE) {
        std::fflush(stdout);
        return std::fputs(text, stderr) >= 0;
    }
    return std::fputs(text, stdout) >= 0;
}
