// win16_backend.h - what the host-independent part of the Windows 3.1 services and their two
// backends share; not a public header.
//
// win16.cpp holds what is the same on every host: copying a result into the caller's
// buffer, the reason of the last failure (LastHostError), the handles of started programs,
// and the calls that only look a program up or put a path into a buffer (GetModuleFileName,
// GetModuleUsage, EndProgram, GetHostPath). Each backend keeps its started programs in a
// StartedPrograms table and gives, in its process.cpp, the few answers below that only the
// host has.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/win16.h"

namespace win16::backend {

// Copies text, zero-terminated, to a buffer of size bytes; false (and an empty buffer) when
// it does not fit.
bool CopyOut(const std::string& text, char* buffer, std::size_t size);

// Notes text as the reason of a failure, the one that LastHostError gives.
void NoteFailure(const std::string& text);

// Notes text as the reason of a failure and returns result.
template <class T>
T FailedWith(T result, const std::string& text) {
    NoteFailure(text);
    return result;
}

// The instance handle of the first program started; HInstance, this program's own, lies
// just below, and the values below 32 are WinExec's errors.
constexpr HINSTANCE kFirstStarted = 33;

// The programs that a backend has started, each under the instance handle that its start
// gave, for the whole run. Program is the backend's record of one.
template <class Program>
class StartedPrograms {
  public:
    // Every handle is taken: no further program can be started.
    bool Full() const { return programs_.size() >= 0xFFFFu - kFirstStarted; }
    // Keeps program and gives its instance handle. REQUIRES: !Full().
    HINSTANCE Add(Program program) {
        programs_.push_back(std::move(program));
        return static_cast<HINSTANCE>(kFirstStarted + programs_.size() - 1);
    }
    // The program started under instance; null for a handle that no start gave.
    Program* Find(HINSTANCE instance) {
        if (instance < kFirstStarted ||
            static_cast<std::size_t>(instance - kFirstStarted) >= programs_.size())
            return nullptr;
        return &programs_[instance - kFirstStarted];
    }
    // Every program started, in the order of their starts.
    std::vector<Program>& All() { return programs_; }

  private:
    std::vector<Program> programs_;
};

// --- What each backend gives (posix/process.cpp, win32/process.cpp) ------------------

// A program that the backend started, with the processes it starts in turn: each backend
// defines its own record.
struct StartedProgram;

// The program started under instance; null for a handle that no start gave.
StartedProgram* FindStartedProgram(HINSTANCE instance);

// The program file of a started program, as its start named it.
const std::string& ProgramFile(const StartedProgram& program);

// Looks at what has ended of a started program and of the processes it started (reaping
// them); true while one of them runs.
bool TreeRunning(StartedProgram& program);

// The exit code of a started program whose own process has been seen to end (by
// TreeRunning); false while it has not, or when the host cannot tell.
bool ExitCode(const StartedProgram& program, DWORD& exit_code);

// Ends a started program with every process it started and returns once they have ended.
// REQUIRES: TreeRunning(program).
void EndTree(StartedProgram& program);

// The full path of this program's own file, in the form the programs open (backslashes);
// false, with the reason noted, when the host gives none that would open that file.
bool OwnProgramFile(std::string& path);

// path in the form that the host's other programs take (GetHostPath); never longer than
// path.
std::string HostForm(const std::string& path);

}  // namespace win16::backend
