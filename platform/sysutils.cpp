// sysutils.cpp - the host-independent part of the run-time services.
#include "platform/sysutils.h"

#include <algorithm>

// Returns string literals, which live as long as the program, so the caller neither copies nor
// frees them.
const char* DosErrorText(int error_code) {
    switch (error_code) {
        case kDosFileNotFound:
            return "file not found";
        case kDosPathNotFound:
            return "path not found";
        case kDosTooManyOpenFiles:
            return "too many open files";
        case kDosAccessDenied:
            return "access denied";
        case kDosInvalidDrive:
            return "invalid drive";
        case kDosNoMoreFiles:
            return "no more files";
        case kDosWriteFault:
            return "write fault";
        case kDosReadFault:
            return "read fault";
        case kDosGeneralFailure:
            return "general failure";
        case kDosDiskFull:
            return "disk full";
        case kDosInvalidParameter:
            return "invalid parameter";
        default:
            return "unknown error";
    }
}

// The base is built before ErrorCode is set, so the message has to use the parameter and not the
// member.
EInOutError::EInOutError(int error_code)
    : Exception("I/O error " + std::to_string(error_code) + " (" + DosErrorText(error_code) + ")"),
      ErrorCode(error_code) {}

std::string ShortString(std::string s) {
    if (s.size() > kShortStringMax)
        s.resize(kShortStringMax);
    return s;
}

std::string UpperCase(std::string s) {
    // Explicit ranges keep the result independent of the locale, unlike toupper.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string LowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

int CompareText(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto fold = [](char c) {
            // Taken as unsigned, bytes from 0x80 up sort after ASCII even where char is signed.
            // Letters fold to upper case, so "_" (0x5F) sorts after "a", which is compared as
            // 0x41.
            auto u = static_cast<unsigned char>(c);
            return (u >= 'a' && u <= 'z') ? u - ('a' - 'A') : u;
        };
        const int d = static_cast<int>(fold(a[i])) - static_cast<int>(fold(b[i]));
        if (d != 0)
            return d;
    }
    // With an equal common part the shorter string comes first: "ab" before "ABC".
    return (a.size() < b.size()) ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool BelowComponents(const std::string& below, std::vector<std::string>& components) {
    components.clear();
    std::size_t start = 0;
    // Runs one step past the last character, so the end closes the final part as a separator
    // would: "a\b//./c" gives a, b, c. An empty path gives no components and succeeds.
    for (std::size_t i = 0; i <= below.size(); ++i) {
        if (i < below.size() && below[i] != '\\' && below[i] != '/')
            continue;
        const std::string part = below.substr(start, i - start);
        start = i + 1;
        // Only a whole ".." part is refused, so "a..b" is an ordinary name, while "a\..\b" fails
        // although it would stay below. On failure components keeps the parts found before it.
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            components.push_back(part);
    }
    return true;
}
