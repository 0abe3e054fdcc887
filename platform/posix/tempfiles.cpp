// tempfiles.cpp - temporary files of win16.h over POSIX.
//
// Temporary files are made in a directory of the process's own, made on first use below
// $TMPDIR (or /tmp) with the owner's access only, and removed at exit once it is empty, so
// that no other user can place or swap a file in it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/posix/backend.h"
#include "platform/sysutils.h"
#include "platform/win16.h"
#include "platform/win16_backend.h"

namespace {

using namespace win16;
using backend::CopyOut;
using backend::FailedWith;

struct TempDirectory {
    std::string native;  // empty until made
    ~TempDirectory() { Remove(); }
    // Removes the directory when it is empty; a later name makes a new one.
    void Remove() {
        if (!native.empty())
            ::rmdir(native.c_str());
        native.clear();
    }
};

TempDirectory& TheTempDirectory() {
    static TempDirectory dir;
    return dir;
}

// The process's own temporary directory (host form), made on first use;
// empty, with the reason noted, when it cannot be made.
const std::string& TempDirectoryFor(const std::string& prefix) {
    TempDirectory& dir = TheTempDirectory();
    if (!dir.native.empty())
        return dir.native;
    const char* env = std::getenv("TMPDIR");
    std::string base = (env != nullptr && env[0] != '\0') ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (posix::HoldsBackslash(base)) {
        backend::NoteFailure("the temporary directory " + base + ": " + posix::kBackslashReason);
        return dir.native;
    }
    std::string name = (base == "/" ? "" : base) + "/" + prefix + "XXXXXX";
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    if (::mkdtemp(templ.data()) != nullptr) {
        dir.native = templ.data();
    } else {
        const int err = errno;
        backend::NoteFailure("cannot make a directory in " + base + ": " + std::strerror(err));
    }
    return dir.native;
}

std::string TempName(const std::string& dir, const std::string& prefix, unsigned number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", number & 0xFFFFu);
    return dir + "/" + prefix + digits + ".TMP";
}

}  // namespace

namespace posix {

void RemoveTempDirectory() {
    TheTempDirectory().Remove();
}

}  // namespace posix

namespace win16 {

UINT GetTempFileName(BYTE, const char* prefix, UINT unique, char* buffer, UINT size) {
    const std::string pre = std::string(prefix != nullptr ? prefix : "").substr(0, 3);
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    const std::string& dir = TempDirectoryFor(pre);
    if (dir.empty())
        return 0;
    const std::string too_long = "the names of files in " + dir + " do not fit the buffer of " +
                                 std::to_string(size) + " bytes";
    if (unique != 0)
        return CopyOut(Backslashed(TempName(dir, pre, unique)), buffer, size)
                   ? unique
                   : FailedWith(UINT{0}, too_long);
    // Try numbers from one drawn from the time and the process, as Windows
    // does, until a name is free.
    unsigned number = static_cast<unsigned>(std::time(nullptr) ^ ::getpid()) & 0xFFFFu;
    for (unsigned tries = 0; tries < 0xFFFFu; ++tries, number = (number + 1) & 0xFFFFu) {
        if (number == 0)
            continue;
        const std::string name = TempName(dir, pre, number);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            const int err = errno;
            return FailedWith(UINT{0}, "cannot create " + name + ": " + std::strerror(err));
        }
        ::close(fd);
        if (!CopyOut(Backslashed(name), buffer, size)) {
            ::unlink(name.c_str());
            return FailedWith(UINT{0}, too_long);
        }
        return static_cast<UINT>(number);
    }
    return FailedWith(UINT{0}, "every name in " + dir + " is taken");
}

}  // namespace win16
