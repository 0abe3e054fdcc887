// tempfiles.cpp - temporary files of win16.h over the Win32 API.
//
// Temporary files are made in a directory of the process's own inside the system's
// temporary directory: made on first use under a name that did not exist before, with an
// access list that lets only the process's user in, and removed at exit once it is empty, so
// that no one else can place or swap a file in it and two runs never meet. Names are given
// by their short (8.3) path, so that a name never holds a blank: WinExec ends the program's
// path at the first blank, as Windows 3.1 did.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win16.h"
#include "platform/win16_backend.h"
#include "platform/win32/backend.h"
#include "platform/win32/native.h"

namespace {

using win16::backend::NoteFailure;
using win32::NoteSystemError;

struct TempDirectory {
    std::string path;  // short form with a trailing backslash; empty until made
    ~TempDirectory() {
        if (!path.empty())
            RemoveDirectoryA(path.c_str());
    }
};

TempDirectory& TheTempDirectory() {
    static TempDirectory dir;
    return dir;
}

// The security of a new directory whose access list lets in this process's
// user only, passes that on to everything made inside, and takes nothing
// from the directory above.
class PrivateAccess {
  public:
    PrivateAccess() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            // A system without security has no other users to keep out.
            usable_ = GetLastError() == ERROR_CALL_NOT_IMPLEMENTED;
            return;
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool got =
            size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        if (!got)
            return;
        const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        const DWORD acl_size =
            static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        acl_.resize(acl_size);
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        usable_ =
            InitializeAcl(acl, acl_size, ACL_REVISION) &&
            AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                  FILE_ALL_ACCESS, sid) &&
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
            SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        if (usable_)
            attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    }
    PrivateAccess(const PrivateAccess&) = delete;
    PrivateAccess& operator=(const PrivateAccess&) = delete;

    // False when the access list could not be made: no directory then.
    bool Usable() const { return usable_; }
    // Null on a system without security.
    SECURITY_ATTRIBUTES* Attributes() { return attributes_.nLength != 0 ? &attributes_ : nullptr; }

  private:
    bool usable_ = false;
    std::vector<BYTE> user_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// Spreads the bits of a seed over the whole word.
std::uint32_t Mixed(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// The process's own temporary directory, made on first use: the prefix and
// five hexadecimal digits, so that the name is a short one.
const std::string& TempDirectoryFor(const std::string& prefix) {
    TempDirectory& dir = TheTempDirectory();
    if (!dir.path.empty())
        return dir.path;
    std::wstring directory(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(directory.size()), directory.data());
        if (length == 0) {
            NoteSystemError(GetLastError());
            return dir.path;
        }
        if (length < directory.size()) {
            directory.resize(length);
            break;
        }
        directory.resize(length);
    }
    std::string base;
    if (!win32::AnsiName(directory, true, base)) {
        NoteFailure(std::string("the temporary directory ") + win16::LastHostError());
        return dir.path;
    }
    if (base.empty() || base.back() != '\\')
        base += '\\';
    // The directory's own name (prefix, five digits, "\") and a file's name
    // in it (the prefix, four digits and ".TMP") must fit behind.
    if (base.size() + 9 + 12 >= MAX_PATH) {
        NoteFailure("the temporary directory " + base + " is too long for the names of its files");
        return dir.path;
    }
    PrivateAccess access;
    if (!access.Usable()) {
        NoteSystemError(GetLastError());
        return dir.path;
    }
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    std::uint32_t number =
        Mixed(counter.LowPart ^ GetTickCount() ^ (GetCurrentProcessId() * 0x9E3779B1u));
    // A name that exists belongs to someone else, or to another run: another
    // is tried. An odd step visits every one of the 2^20 names in turn.
    constexpr std::uint32_t kNames = 0x100000u;
    constexpr std::uint32_t kStep = 0x9E3B1u;
    for (std::uint32_t tries = 0; tries < kNames; ++tries, number += kStep) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%05X", static_cast<unsigned>(number % kNames));
        const std::string path = base + prefix + digits;
        if (CreateDirectoryA(path.c_str(), access.Attributes())) {
            dir.path = path + "\\";
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            NoteSystemError(GetLastError(), "cannot make a directory in " + base);
            break;
        }
    }
    return dir.path;
}

}  // namespace

namespace win16 {

// Windows 3.1 puts a temporary file made for a drive without the force-drive
// flag into the TEMP directory; the process's own directory inside the
// system's temporary directory is its counterpart, whatever the drive.
UINT GetTempFileName(BYTE, const char* prefix, UINT unique, char* buffer, UINT size) {
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    const std::string pre = std::string(prefix != nullptr ? prefix : "").substr(0, 3);
    const std::string& directory = TempDirectoryFor(pre);
    // The system's own call adds at most 12 characters: the prefix, four
    // digits and ".TMP".
    if (directory.empty())
        return 0;
    if (directory.size() + 12 >= MAX_PATH) {
        NoteSystemError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    char name[MAX_PATH];
    // The system's unique numbers have 16 bits, as Windows 3.1's did.
    const auto number = static_cast<UINT>(
        ::GetTempFileNameA(directory.c_str(), pre.c_str(), unique, name) & 0xFFFFu);
    if (number == 0) {
        NoteSystemError(GetLastError());
        return 0;
    }
    if (!win16::backend::CopyOut(name, buffer, size)) {
        if (unique == 0)
            DeleteFileA(name);
        NoteSystemError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return number;
}

}  // namespace win16
