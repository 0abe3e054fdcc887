// process.cpp - started programs and the program's own file, for win16.h over the Win32 API.
//
// A started program is a process in a job of its own, which holds what it starts in turn;
// its instance handle stands for them until all have ended and been looked at. Its command
// line is the program's path, in quotes, and the argument as given: WinExec ends the
// program's path at the first blank, as Windows 3.1 did, and the paths handed to it are short
// ones without blanks (tempfiles.cpp). The program's own file is named in the ANSI code page
// or by its short form (names.cpp).
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/win16.h"
#include "platform/win16_backend.h"
#include "platform/win32/backend.h"
#include "platform/win32/native.h"

namespace {

using win32::NoteSystemError;

// A handle of the system's (a process, a job), closed when it goes.
class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { Close(); }
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&&) = delete;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE Get() const { return handle_; }
    void Close() {
        if (handle_ != nullptr)
            CloseHandle(handle_);
        handle_ = nullptr;
    }

  private:
    HANDLE handle_;
};

}  // namespace

namespace win16::backend {

// A started program: a process in a job of its own.
struct StartedProgram {
    OwnedHandle process;  // null once the program was seen to have ended
    // The job that holds the program and what it starts; null once it was
    // seen to be empty, or when the program could not be put in one (a
    // system before Windows 8 puts no job in another).
    OwnedHandle job;
    std::string path;
    bool ended = false;     // the program itself was seen to have ended
    ::DWORD exit_code = 0;  // its exit code, once it has ended
};

}  // namespace win16::backend

namespace {

using win16::backend::StartedProgram;

win16::backend::StartedPrograms<StartedProgram>& ThePrograms() {
    static win16::backend::StartedPrograms<StartedProgram> programs;
    return programs;
}

// argument as the C run time's reading of a command line gives it back: as it
// is when it holds no blank, tab or quote and is not empty; else in quotes,
// where a quote of its own takes a backslash, and the backslashes in front of
// a quote (its own or the closing one) are doubled. Other backslashes stand
// for themselves.
std::string QuotedArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

// The WinExec result that stands for a GetLastError() value of CreateProcess.
win16::UINT ExecResult(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
            return win16::kExecFileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return win16::kExecPathNotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return win16::kExecAccessDenied;
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return win16::kExecInvalidExe;
        default:
            return win16::kExecOutOfMemory;
    }
}

// How often the wait looks at a job whose first program has ended: a job
// tells of its end through no handle that a wait could take.
constexpr DWORD kJobPollMs = 20;

}  // namespace

namespace win32 {

void WaitForStartedPrograms(DWORD timeout_ms) {
    std::vector<HANDLE> running;
    bool jobs_only = false;
    for (const StartedProgram& p : ThePrograms().All()) {
        if (p.process.Get() != nullptr) {
            if (running.size() < MAXIMUM_WAIT_OBJECTS - 1)
                running.push_back(p.process.Get());
        } else if (p.job.Get() != nullptr) {
            jobs_only = true;
        }
    }
    if (running.empty() && !jobs_only)
        return;
    MsgWaitForMultipleObjectsEx(static_cast<DWORD>(running.size()), running.data(),
                                jobs_only ? std::min(timeout_ms, kJobPollMs) : timeout_ms,
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

}  // namespace win32

namespace win16::backend {

bool OwnProgramFile(std::string& path) {
    // The system's limit for a path is 32767 characters; a name cut to
    // the buffer is as long as the buffer, and a larger one is tried.
    std::wstring own(MAX_PATH, L'\0');
    for (;;) {
        const ::DWORD n =
            ::GetModuleFileNameW(nullptr, own.data(), static_cast<::DWORD>(own.size()));
        if (n == 0) {
            NoteSystemError(GetLastError());
            return false;
        }
        if (n < own.size()) {
            own.resize(n);
            break;
        }
        if (own.size() > 32767) {
            NoteSystemError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        own.resize(own.size() * 2);
    }
    return win32::AnsiName(own, false, path);
}

StartedProgram* FindStartedProgram(HINSTANCE instance) {
    return ThePrograms().Find(instance);
}

const std::string& ProgramFile(const StartedProgram& program) {
    return program.path;
}

bool ExitCode(const StartedProgram& program, DWORD& exit_code) {
    if (!program.ended)
        return false;
    exit_code = static_cast<DWORD>(program.exit_code);
    return true;
}

bool TreeRunning(StartedProgram& program) {
    if (program.process.Get() != nullptr) {
        if (WaitForSingleObject(program.process.Get(), 0) == WAIT_TIMEOUT)
            return true;
        program.ended = GetExitCodeProcess(program.process.Get(), &program.exit_code) != 0;
        program.process.Close();
    }
    if (program.job.Get() != nullptr) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (QueryInformationJobObject(program.job.Get(), JobObjectBasicAccountingInformation, &info,
                                      sizeof info, nullptr) &&
            info.ActiveProcesses > 0)
            return true;
        program.job.Close();
    }
    return false;
}

void EndTree(StartedProgram& program) {
    // The system carries out the end a moment after the call; a process
    // stuck inside the system is not waited for longer than this.
    constexpr DWORD kEndWaitMs = 30000;
    if (program.job.Get() != nullptr)
        TerminateJobObject(program.job.Get(), 1);
    else
        TerminateProcess(program.process.Get(), 1);
    const DWORD start = GetTickCount();
    while (TreeRunning(program) && GetTickCount() - start < kEndWaitMs)
        Sleep(10);
    program.process.Close();
    program.job.Close();
}

std::string HostForm(const std::string& path) {
    return path;
}

}  // namespace win16::backend

namespace win16 {

UINT WinExec(const char* command_line, UINT show) {
    const std::string line = command_line != nullptr ? command_line : "";
    const auto space = line.find(' ');
    const std::string program = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (program.empty()) {
        NoteSystemError(ERROR_FILE_NOT_FOUND);
        return kExecFileNotFound;
    }
    auto& started = ThePrograms();
    if (started.Full()) {
        NoteSystemError(ERROR_TOO_MANY_OPEN_FILES);
        return kExecOutOfMemory;
    }

    std::string arguments = "\"" + program + "\"";
    if (!argument.empty())
        arguments += " " + argument;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION info{};
    // Started held, so that it is in its job before it can start anything.
    if (!CreateProcessA(program.c_str(), arguments.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &info)) {
        const DWORD err = GetLastError();
        NoteSystemError(err);
        return ExecResult(err);
    }
    OwnedHandle job(CreateJobObjectA(nullptr, nullptr));
    if (job.Get() != nullptr && !AssignProcessToJobObject(job.Get(), info.hProcess))
        job.Close();
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return started.Add({OwnedHandle(info.hProcess), std::move(job), program});
}

UINT ExecProgram(const char* program, const char* param, UINT show, const char* const* more,
                 int count) {
    std::string line = program != nullptr ? program : "";
    if (param != nullptr)
        line += std::string(" ") + param;
    for (int i = 0; i < count; ++i) {
        line += ' ';
        line += QuotedArgument(more[i]);
    }
    return WinExec(line.c_str(), show);
}

}  // namespace win16
