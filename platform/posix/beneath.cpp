// beneath.cpp - directories below a directory, reached without following any link.
//
// Linux resolves a whole path so in one openat2 call (RESOLVE_NO_SYMLINKS refuses a link
// anywhere on the way, RESOLVE_BENEATH anything that would leave base); that is the usual
// case, a directory that exists. A missing directory, or a kernel or sandbox without the
// call, takes the walk: each component opened below the one before it with O_NOFOLLOW, and
// made first where it is missing.
#include "platform/posix/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <cstring>

namespace posix {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsDotComponent(const char* component, std::size_t length) {
    return (length == 1 && component[0] == '.') ||
           (length == 2 && component[0] == '.' && component[1] == '.');
}

// Opens the directory named name (one component) below dir, never through a link, making it
// first when create says so and it is missing.
int OpenComponent(int dir, const char* name, bool create) {
    const int fd = ::openat(dir, name, kDirectoryFlags);
    if (fd >= 0 || errno != ENOENT || !create)
        return fd;
    if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST)
        return -1;
    return ::openat(dir, name, kDirectoryFlags);
}

}  // namespace

int OpenDirectoryBeneath(int base, const char* path, std::size_t length, bool create) {
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char copy[PATH_MAX];
    std::memcpy(copy, path, length);
    copy[length] = 0;
    if (length == 0)
        return ::openat(base, ".", kDirectoryFlags);
    for (std::size_t start = 0; start <= length;) {
        const char* slash =
            static_cast<const char*>(std::memchr(copy + start, '/', length - start));
        const std::size_t end = slash != nullptr ? static_cast<std::size_t>(slash - copy) : length;
        if (end == start || IsDotComponent(copy + start, end - start)) {
            errno = EINVAL;
            return -1;
        }
        start = end + 1;
    }
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = kDirectoryFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const auto opened = static_cast<int>(::syscall(SYS_openat2, base, copy, &how, sizeof how));
    if (opened >= 0)
        return opened;
    const bool unsupported = errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG;
    if (!unsupported && !(errno == ENOENT && create))
        return -1;
#endif
    int dir = base;
    for (std::size_t start = 0; start < length;) {
        char* component = copy + start;
        char* slash = static_cast<char*>(std::memchr(component, '/', length - start));
        if (slash != nullptr)
            *slash = 0;
        const int next = OpenComponent(dir, component, create);
        const int saved = errno;
        if (dir != base)
            ::close(dir);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        dir = next;
        start += std::strlen(component) + 1;
    }
    return dir;
}

}  // namespace posix
