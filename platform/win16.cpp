// win16.cpp - the Windows 3.1 services of win16.h that work the same on every host.
//
// The calls here only look up what a backend knows (win16_backend.h) and hand it to the
// caller: a result that does not fit the caller's buffer is never cut, since a cut path would
// name another file; the call fails instead and says why.
#include "platform/win16_backend.h"

#include <cstring>
#include <string>

namespace win16::backend {

namespace {

// What LastHostError gives: why the last of the calls it names failed.
std::string& HostError() {
    static std::string text;
    return text;
}

}  // namespace

bool CopyOut(const std::string& text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return false;
    if (text.size() + 1 > size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

void NoteFailure(const std::string& text) {
    HostError() = text;
}

}  // namespace win16::backend

namespace win16 {

const HINSTANCE HInstance = backend::kFirstStarted - 1;

int GetModuleFileName(HINSTANCE instance, char* buffer, int size) {
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    std::string path;
    if (instance == HInstance) {
        if (!backend::OwnProgramFile(path))
            return 0;
    } else if (const backend::StartedProgram* started = backend::FindStartedProgram(instance)) {
        path = backend::ProgramFile(*started);
    } else {
        return 0;
    }
    // A cut path would name another file: none is given rather than part of one.
    if (size <= 0 || !backend::CopyOut(path, buffer, static_cast<std::size_t>(size)))
        return backend::FailedWith(0, backend::HostForm(path) + ": the path is longer than " +
                                          std::to_string(size > 0 ? size - 1 : 0) + " characters");
    return static_cast<int>(path.size());
}

int GetModuleUsage(HINSTANCE instance) {
    if (instance == HInstance)
        return 1;
    backend::StartedProgram* started = backend::FindStartedProgram(instance);
    return started != nullptr && backend::TreeRunning(*started) ? 1 : 0;
}

BOOL GetExitCodeProgram(HINSTANCE instance, DWORD* exit_code) {
    backend::StartedProgram* started = backend::FindStartedProgram(instance);
    if (started == nullptr || exit_code == nullptr)
        return FALSE;
    // Whatever has ended since it was last looked at is seen now.
    backend::TreeRunning(*started);
    return backend::ExitCode(*started, *exit_code) ? TRUE : FALSE;
}

BOOL EndProgram(HINSTANCE instance) {
    backend::StartedProgram* started = backend::FindStartedProgram(instance);
    if (started == nullptr || !backend::TreeRunning(*started))
        return FALSE;
    backend::EndTree(*started);
    return TRUE;
}

const char* LastHostError() {
    return backend::HostError().c_str();
}

int GetHostPath(const char* path, char* buffer, int size) {
    const std::string host = backend::HostForm(path != nullptr ? path : "");
    if (size <= 0 || !backend::CopyOut(host, buffer, static_cast<std::size_t>(size)))
        return 0;
    return static_cast<int>(host.size());
}

}  // namespace win16
