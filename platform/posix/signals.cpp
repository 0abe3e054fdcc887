// signals.cpp - the end of the session over POSIX: SIGTERM, SIGINT and SIGHUP.
//
// The signal handler only notes the signal and writes a byte to a pipe that
// wakes every wait of this backend; the clean-up runs later, in the program's
// own flow, when the queue is next looked at: every window gets WM_ENDSESSION,
// the temporary directory goes, and the program ends as the signal would have
// ended it. The handlers are in place while a window exists. A signal that
// the program was started with ignored (as nohup does with SIGHUP) stays
// ignored.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "platform/posix/backend.h"
#include "platform/win16.h"

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];

volatile std::sig_atomic_t pending_signal = 0;
// Read end and write end; -1 while no handler is in place.
int wake_pipe[2] = {-1, -1};

struct EndSignals {
    bool installed = false;
    bool ending = false;  // the windows are being told
    struct sigaction previous[kEndSignalCount] = {};
    bool caught[kEndSignalCount] = {};
};

EndSignals& TheEndSignals() {
    static EndSignals signals;
    return signals;
}

[[noreturn]] void EndWithSignal(int sig) {
    posix::RemoveTempDirectory();
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

namespace posix {

void NoteEndSignal(int sig) {
    const int saved = errno;
    if (pending_signal == 0)
        pending_signal = sig;
    if (wake_pipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
    }
    errno = saved;
}

void CatchEndSignals() {
    EndSignals& s = TheEndSignals();
    if (s.installed)
        return;
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = NoteEndSignal;
    // Interrupted calls go on: a read of the program file must not fail
    // because a signal came.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int sig : kEndSignals)
        sigaddset(&action.sa_mask, sig);
    for (std::size_t i = 0; i < kEndSignalCount; ++i) {
        ::sigaction(kEndSignals[i], nullptr, &s.previous[i]);
        const struct sigaction& before = s.previous[i];
        s.caught[i] = (before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_IGN;
        if (s.caught[i])
            ::sigaction(kEndSignals[i], &action, nullptr);
    }
    s.installed = true;
}

void ReleaseEndSignals() {
    EndSignals& s = TheEndSignals();
    if (!s.installed)
        return;
    for (std::size_t i = 0; i < kEndSignalCount; ++i)
        if (s.caught[i])
            ::sigaction(kEndSignals[i], &s.previous[i], nullptr);
    for (int& fd : wake_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    s.installed = false;
    // A signal that came after the last look at the queue is not lost.
    if (pending_signal != 0)
        EndWithSignal(pending_signal);
}

bool EndSignalCaught(int sig) {
    const EndSignals& s = TheEndSignals();
    for (std::size_t i = 0; i < kEndSignalCount; ++i)
        if (kEndSignals[i] == sig)
            return s.installed && s.caught[i];
    return false;
}

bool EndSignalPending() {
    return pending_signal != 0;
}

int WakeDescriptor() {
    return wake_pipe[0];
}

// Handlers that look at the queue themselves are not told twice.
void CheckEndOfSession() {
    EndSignals& s = TheEndSignals();
    if (pending_signal == 0 || s.ending)
        return;
    s.ending = true;
    const int sig = pending_signal;
    for (const WindowProc& proc : WindowProcedures()) {
        // Nothing could report an error now: the program ends regardless.
        try {
            proc(win16::WM_ENDSESSION, win16::TRUE, 0);
        } catch (...) {
        }
    }
    EndWithSignal(sig);
}

}  // namespace posix
