// win16_host.cpp - the POSIX view of what the Windows 3.1 services do, for their tests.
#include "tests/platform/win16_host.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace host {

void SetVariable(const std::string& name, const char* value) {
    // Only null removes the variable: an empty string sets it to an empty value, and the 1
    // replaces a value already there.
    if (value != nullptr)
        ::setenv(name.c_str(), value, 1);
    else
        ::unsetenv(name.c_str());
}

const char* Variable(const std::string& name) {
    // The pointer leads into the environment itself, so copy the text before the next SetVariable,
    // as ScopedVariable does.
    return std::getenv(name.c_str());
}

const char* const kTempVariable = "TMPDIR";

std::string Canonical(const std::string& path) {
    // The path need not exist in full: links are resolved in the part that does.
    return std::filesystem::weakly_canonical(path).string();
}

bool SameFileName(const std::string& a, const std::string& b) {
    return a == b;
}

bool OnlyThisUserMayEnter(const std::string& directory, std::string& what) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) {
        what = directory + ": " + std::strerror(errno);
        return false;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    what = std::string("mode ") + mode + ", owner " + std::to_string(st.st_uid);
    // Set-id and sticky bits show in what but do not count here: 02700 passes, 0750 fails.
    return (st.st_mode & 0777) == 0700 && st.st_uid == ::getuid();
}

std::string OwnProgramFile() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

bool ProcessRuns(long pid) {
    // Signal 0 delivers nothing and only checks the pid; an ended child still answers until it is
    // reaped.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

std::string Reason(StartFailure failure) {
    switch (failure) {
        case StartFailure::kMissingFile:
            return std::strerror(ENOENT);
        case StartFailure::kNotAProgram:
            return std::strerror(ENOEXEC);
    }
    return "";
}

std::string ConsoleReport(const std::string& text) {
    return std::string(program_invocation_short_name) + ": " + text + "\n";
}

}  // namespace host
