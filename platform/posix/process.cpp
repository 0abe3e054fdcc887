// process.cpp - started programs and the program's own file, for win16.h over POSIX.
//
// Programs are started with posix_spawn, with their arguments apart (WinExec's command line
// is the program and one argument), each in a process group of its own that holds what it
// starts in turn; a program file without execute permission gets it, as Windows runs any
// .exe. An instance handle stands for one started program until it and its group have ended
// and been reaped (this process is the subreaper of what they start). While the group runs
// it holds the foreground of the terminal this program had. A path handed to another program
// is the host's own (slashes).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/posix/backend.h"
#include "platform/posix/native.h"
#include "platform/sysutils.h"
#include "platform/win16.h"
#include "platform/win16_backend.h"

extern char** environ;

namespace win16::backend {

// A started program and the processes it starts in turn: they share its
// process group, whose id is its process id.
struct StartedProgram {
    pid_t pid = -1;
    int pidfd = -1;              // of the program itself; -1 once it has been reaped
    std::string path;            // program form
    bool running = false;        // the program, or a process of its group, runs
    bool leader_reaped = false;  // the program itself has ended and been reaped
    int terminal = -1;           // the terminal whose foreground the group holds, or -1
    int exit_code = -1;          // the program's own, once it has been reaped; -1: not known
};

}  // namespace win16::backend

namespace {

using namespace win16;
using backend::FailedWith;
using backend::StartedProgram;
using backend::TreeRunning;

// A process descriptor that wakes poll() when the process ends; -1 where the
// host has none, and then waiting is a plain pause.
int OpenProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

struct Programs {
    backend::StartedPrograms<StartedProgram> started;
    ~Programs() {
        for (StartedProgram& p : started.All())
            if (p.pidfd >= 0)
                ::close(p.pidfd);
    }
};

backend::StartedPrograms<StartedProgram>& ThePrograms() {
    static Programs programs;
    return programs.started;
}

// Makes group the foreground process group of the terminal fd. This program
// may be in the background by then, where the call would stop it with
// SIGTTOU; held back, the signal stops nothing.
void GiveTerminal(int fd, pid_t group) {
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &previous);
    ::tcsetpgrp(fd, group);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// The terminal among standard input, output and error whose foreground
// process group is this program's own, or -1: a started program then gets
// the foreground, or it would be stopped the moment it read the terminal.
int ForegroundTerminal() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp())
            return fd;
    return -1;
}

// Takes back the terminal that program's group was given, unless its
// foreground has gone elsewhere meanwhile.
void ReturnTerminal(StartedProgram& program) {
    if (program.terminal >= 0 && ::tcgetpgrp(program.terminal) == program.pid)
        GiveTerminal(program.terminal, ::getpgrp());
    program.terminal = -1;
}

UINT ExecResult(int err) {
    switch (err) {
        case ENOENT:
            return kExecFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kExecPathNotFound;
        case EACCES:
        case EPERM:
            return kExecAccessDenied;
        case ENOEXEC:
        case EISDIR:
        case ETXTBSY:
            return kExecInvalidExe;
        default:
            return kExecOutOfMemory;
    }
}

// Checks the program file and gives it execute permission where read
// permission is; 0 when it can be started, else the WinExec result (and the
// reason noted for LastHostError).
UINT PrepareProgram(const std::string& native) {
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        const int err = errno;
        if (err != ENOENT)
            return FailedWith(ExecResult(err), std::strerror(err));
        const auto slash = native.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : native.substr(0, slash + 1);
        struct stat dir_st {};
        return FailedWith(::stat(dir.c_str(), &dir_st) == 0 ? kExecFileNotFound : kExecPathNotFound,
                          std::strerror(ENOENT));
    }
    if (S_ISDIR(st.st_mode))
        return FailedWith(kExecInvalidExe, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        return FailedWith(kExecInvalidExe, "not a regular file");
    if ((st.st_mode & S_IXUSR) == 0) {
        const mode_t mode =
            (st.st_mode & 07777) | S_IXUSR | ((st.st_mode & (S_IRGRP | S_IROTH)) >> 2);
        if (::chmod(native.c_str(), mode) != 0) {
            const int err = errno;
            return FailedWith(kExecAccessDenied,
                              std::string("cannot make it executable: ") + std::strerror(err));
        }
    }
    return 0;
}

// Gives SIGCHLD its default action where it is ignored; true when it has it.
bool RestoreChildSignal() {
    struct sigaction action {};
    if (::sigaction(SIGCHLD, nullptr, &action) != 0)
        return false;
    if ((action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_IGN)
        return true;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    return ::sigaction(SIGCHLD, &fallback, nullptr) == 0;
}

// Starts the program file program (as WinExec takes it) with the arguments
// given; its instance handle, or the WinExec result that says why not.
UINT Spawn(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string native = posix::NativePath(program);
    if (native.empty())
        return FailedWith(kExecFileNotFound, "no program named");
    if (const UINT refused = PrepareProgram(native); refused != 0)
        return refused;
    auto& started = ThePrograms();
    if (started.Full())
        return FailedWith(kExecOutOfMemory, "too many programs started");

    std::vector<std::string> args = {native};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The processes that the program starts, and theirs, stay in its process
    // group, so that the wait covers them and an end reaches them all; those
    // whose parents end become this program's children, so that they can be
    // reaped here.
    [[maybe_unused]] static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    // With SIGCHLD ignored (as a parent may leave it to the programs it
    // starts) the system reaps ended children itself, and their exit codes
    // are lost: this program waits for what it starts, and takes the signal's
    // default back.
    [[maybe_unused]] static const bool reaps = RestoreChildSignal();
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    // A program reading the terminal from a process group in the background
    // would be stopped: its group takes the foreground (before the program
    // runs, and here once more), and gives it back when it has ended.
    const int terminal = ForegroundTerminal();
    if (terminal >= 0)
        ::posix_spawn_file_actions_addtcsetpgrp_np(&actions, terminal);
    // What this program wrote so far comes before what the new one writes.
    std::fflush(nullptr);
    pid_t pid = -1;
    const int err =
        ::posix_spawn(&pid, native.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (err != 0)
        return FailedWith(ExecResult(err), std::strerror(err));
    if (terminal >= 0)
        GiveTerminal(terminal, pid);
    return started.Add({pid, OpenProcessDescriptor(pid), program, true, false, terminal});
}

// --- Waiting for a started program and its group ---------------------------------

// The program itself has ended with status (null when it was reaped
// elsewhere, and its status is lost). When its group held the terminal and the
// program was ended by SIGINT, the user pressed Ctrl-C, which reached the
// group in the foreground instead of this program: this program ends as
// though the signal had reached it, once the windows are told.
void LeaderEnded(StartedProgram& program, const int* status) {
    program.leader_reaped = true;
    if (program.pidfd >= 0)
        ::close(program.pidfd);
    program.pidfd = -1;
    if (status == nullptr)
        return;
    if (WIFEXITED(*status))
        program.exit_code = WEXITSTATUS(*status);
    else if (WIFSIGNALED(*status))
        program.exit_code = 128 + WTERMSIG(*status);
    if (program.terminal >= 0 && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT &&
        posix::EndSignalCaught(SIGINT))
        posix::NoteEndSignal(SIGINT);
}

// The program itself was stopped by sig. For a stop by the terminal (Ctrl-Z,
// or a read or write of the terminal from the background) this program takes
// the terminal back and stops too, with the same signal, so that the shell
// sees the job stopped, as it would have had both shared one group. Once the
// shell continues it (fg or bg), it gives the group the terminal where this
// program has it, and continues the group.
void LeaderStopped(StartedProgram& program, int sig) {
    if (sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU)
        return;
    ReturnTerminal(program);
    ::raise(sig);
    program.terminal = ForegroundTerminal();
    if (program.terminal >= 0)
        GiveTerminal(program.terminal, program.pid);
    ::kill(-program.pid, SIGCONT);
}

// Waits up to timeout_ms for a started program and its group to end,
// reaping what ends; false when they still run.
bool WaitForEnd(StartedProgram& program, int timeout_ms) {
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (!TreeRunning(program))
            return true;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= timeout_ms)
            return false;
        const int left = static_cast<int>(timeout_ms - waited);
        // The program itself wakes the poll when it ends; the rest of its
        // group is looked at every few milliseconds.
        if (program.pidfd >= 0) {
            pollfd fd{program.pidfd, POLLIN, 0};
            ::poll(&fd, 1, left);
        } else {
            const timespec pause{0, std::min(left, 10) * 1000000L};
            ::nanosleep(&pause, nullptr);
        }
    }
}

// Sends sig to every process of program's group, and to the program itself
// should it have left the group; continued, stopped ones take it at once.
void SignalTree(const StartedProgram& program, int sig) {
    ::kill(-program.pid, sig);
    if (!program.leader_reaped && ::getpgid(program.pid) != program.pid)
        ::kill(program.pid, sig);
    if (sig != SIGKILL)
        ::kill(-program.pid, SIGCONT);
}

}  // namespace

namespace posix {

void WaitForStartedPrograms(int timeout_ms) {
    std::vector<pollfd> fds;
    bool running = false;
    for (const StartedProgram& p : ThePrograms().All()) {
        if (!p.running)
            continue;
        running = true;
        if (p.pidfd >= 0)
            fds.push_back({p.pidfd, POLLIN, 0});
    }
    if (!running || EndSignalPending())
        return;
    if (WakeDescriptor() >= 0)
        fds.push_back({WakeDescriptor(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), timeout_ms);
}

bool StartedProgramsRunning() {
    const auto& started = ThePrograms().All();
    return std::any_of(started.begin(), started.end(),
                       [](const StartedProgram& p) { return p.running; });
}

}  // namespace posix

namespace win16::backend {

bool OwnProgramFile(std::string& path) {
    // One byte more than a path the host can open takes: a link that fills it was cut.
    char link[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link);
    if (n <= 0) {
        const int err = errno;
        return FailedWith(false, std::string("/proc/self/exe: ") + std::strerror(err));
    }
    if (n >= PATH_MAX)
        return FailedWith(false, std::string("/proc/self/exe: ") + std::strerror(ENAMETOOLONG));
    const std::string native(link, static_cast<std::size_t>(n));
    if (posix::HoldsBackslash(native))
        return FailedWith(false, native + ": " + posix::kBackslashReason);
    path = Backslashed(native);
    return true;
}

StartedProgram* FindStartedProgram(HINSTANCE instance) {
    return ThePrograms().Find(instance);
}

const std::string& ProgramFile(const StartedProgram& program) {
    return program.path;
}

bool ExitCode(const StartedProgram& program, DWORD& exit_code) {
    if (program.exit_code < 0)
        return false;
    exit_code = static_cast<DWORD>(program.exit_code);
    return true;
}

// A process that left the group (for a session or group of its own) is not
// waited for.
bool TreeRunning(StartedProgram& program) {
    if (!program.running)
        return false;
    int status = 0;
    pid_t r = 0;
    if (!program.leader_reaped) {
        do {
            r = ::waitpid(program.pid, &status, WNOHANG | WUNTRACED);
        } while (r < 0 && errno == EINTR);
        if (r == program.pid && WIFSTOPPED(status))
            LeaderStopped(program, WSTOPSIG(status));
        else if (r == program.pid || (r < 0 && errno == ECHILD))
            LeaderEnded(program, r == program.pid ? &status : nullptr);
    }
    // The group's processes whose parents have ended are this program's
    // children now (it is their subreaper).
    for (;;) {
        r = ::waitpid(-program.pid, &status, WNOHANG);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        if (r == program.pid)
            LeaderEnded(program, &status);
    }
    if (!program.leader_reaped || ::kill(-program.pid, 0) == 0 || errno == EPERM)
        return true;
    program.running = false;
    ReturnTerminal(program);
    return false;
}

void EndTree(StartedProgram& program) {
    // How long a program may take to end once asked.
    constexpr int kGraceMs = 5000;
    SignalTree(program, SIGTERM);
    if (!WaitForEnd(program, kGraceMs)) {
        SignalTree(program, SIGKILL);
        // A process that this program may not signal (one that changed its
        // user) would be waited for without end: it is left after a while.
        if (!WaitForEnd(program, kGraceMs)) {
            program.running = false;
            ReturnTerminal(program);
        }
    }
}

std::string HostForm(const std::string& path) {
    return posix::NativePath(path);
}

}  // namespace win16::backend

namespace win16 {

UINT WinExec(const char* command_line, UINT) {
    const std::string line = command_line != nullptr ? command_line : "";
    const auto space = line.find(' ');
    std::vector<std::string> arguments;
    if (space != std::string::npos && space + 1 < line.size())
        arguments.push_back(line.substr(space + 1));
    return Spawn(line.substr(0, space), arguments);
}

UINT ExecProgram(const char* program, const char* param, UINT, const char* const* more, int count) {
    std::vector<std::string> arguments;
    if (param != nullptr)
        arguments.emplace_back(param);
    for (int i = 0; i < count; ++i)
        arguments.emplace_back(more[i]);
    return Spawn(program != nullptr ? program : "", arguments);
}

}  // namespace win16
