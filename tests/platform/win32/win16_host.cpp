// win16_host.cpp - the Windows view of what the Windows 3.1 services do, for their tests.
#include "tests/platform/win16_host.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>
// After <windows.h>, which it needs.
#include <sddl.h>

namespace host {

namespace {

// This process's user, its SID as text; "" when the system does not say.
std::string ThisUser() {
    HANDLE token = nullptr;
    // 256 bytes are ample: TOKEN_USER is followed in the same buffer by the SID it points to, and
    // a SID takes at most 68 bytes. The pointer leads into this buffer, so the buffer has to live
    // until the SID has been turned into text.
    std::vector<BYTE> user(256);
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    const bool got =
        GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    CloseHandle(token);
    char* sid = nullptr;
    if (!got || !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
        return "";
    const std::string text = sid;
    LocalFree(sid);
    return text;
}

// The users that a directory's access list lets in: their SIDs as text,
// "denied:" in front for an entry that keeps one out.
std::vector<std::string> AccessList(const std::string& directory) {
    std::vector<std::string> users;
    DWORD size = 0;
    // Called without a buffer, this only asks for the size. It stays 0 when the directory cannot
    // be read, which the test below catches.
    GetFileSecurityA(directory.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<BYTE> descriptor(size);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ACL* acl = nullptr;
    // A missing or null list lets everybody in, while an empty one lets nobody in, so the two must
    // not look alike. The text returned here equals no SID, and OnlyThisUserMayEnter therefore
    // refuses it.
    if (size == 0 ||
        !GetFileSecurityA(directory.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size,
                          &size) ||
        !GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted) || !present ||
        acl == nullptr)
        return {"no access list"};
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace))
            continue;
        // Allowing and denying entries share one layout, in which the SID begins at SidStart
        // itself, so its address serves as the SID's.
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        char* sid = nullptr;
        ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &sid);
        users.push_back((allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "" : "denied:") +
                        std::string(sid != nullptr ? sid : "?"));
        LocalFree(sid);
    }
    return users;
}

// The system's message for err, without the full stop and line end behind it.
std::string SystemMessage(DWORD err) {
    char* message = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer through its buffer argument, hence the
    // cast. IGNORE_INSERTS leaves a %1 in the message as it is, since no arguments are passed for
    // it.
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = n > 0 && message != nullptr ? std::string(message, n) : "";
    LocalFree(message);
    while (!text.empty() && std::string("\r\n .").find(text.back()) != std::string::npos)
        text.pop_back();
    return text;
}

}  // namespace

void SetVariable(const std::string& name, const char* value) {
    SetEnvironmentVariableA(name.c_str(), value);
}

// The pointer leads into a static string and holds only until the next call. The first query
// counts the terminator and the second does not: "abc" gives 4, then 3. A variable that is set but
// empty gives 1, then 0, and so returns "" rather than null.
const char* Variable(const std::string& name) {
    static std::string value;
    const DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
    if (size == 0)
        return nullptr;
    value.assign(size, '\0');
    value.resize(GetEnvironmentVariableA(name.c_str(), value.data(), size));
    return value.c_str();
}

const char* const kTempVariable = "TMP";

// Makes the path absolute and spells out short 8.3 names. The long form needs an existing file, so
// a path that names none comes back as it was given.
std::string Canonical(const std::string& path) {
    char full[MAX_PATH];
    char long_form[MAX_PATH];
    if (GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr) == 0 ||
        GetLongPathNameA(full, long_form, MAX_PATH) == 0)
        return path;
    std::string text = long_form;
    // Three characters are kept because "C:\" without its backslash would mean the current
    // directory of that drive.
    while (text.size() > 3 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}

bool SameFileName(const std::string& a, const std::string& b) {
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

bool OnlyThisUserMayEnter(const std::string& directory, std::string& what) {
    // The system itself may be named too (Wine names it for every file).
    const std::string user = ThisUser();
    const std::vector<std::string> users = AccessList(directory);
    what = "this user " + user + "; let in:";
    for (const std::string& entry : users)
        what += " " + entry;
    // The user's own SID must be listed, and beside it only S-1-5-18, the local system account, is
    // accepted. An entry with "denied:" in front matches neither and fails the check.
    return !user.empty() && std::find(users.begin(), users.end(), user) != users.end() &&
           std::all_of(users.begin(), users.end(), [&](const std::string& entry) {
               return entry == user || entry == "S-1-5-18";
           });
}

std::string OwnProgramFile() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}

bool ProcessRuns(long pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return false;
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it proves nothing. Its handle is signaled once it ends, and a wait of 0 times out only while
    // it runs.
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

std::string Reason(StartFailure failure) {
    switch (failure) {
        case StartFailure::kMissingFile:
            return SystemMessage(ERROR_FILE_NOT_FOUND);
        case StartFailure::kNotAProgram:
            return SystemMessage(ERROR_BAD_EXE_FORMAT);
    }
    return "";
}

std::string ConsoleReport(const std::string&) {
    return "";
}

}  // namespace host
