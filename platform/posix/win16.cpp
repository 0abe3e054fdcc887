// win16.cpp - the Windows 3.1 services of win16.h over POSIX, rendered on a terminal.
//
// Messages: one queue for the process; a window handle stands for a form
// (queue.h). Message boxes: "caption: text" on standard output, through the
// terminal's sanitising output (terminal.h); the box has one button, pressed
// by a line (or the end) of standard input. Temporary
// files: in a directory of the process's own, made on first use below
// $TMPDIR (or /tmp) with the owner's access only, and removed at exit once
// it is empty, so that no other user can place or swap a file in it. Programs:
// started with posix_spawn, with their arguments apart (WinExec's command line
// is the program and one argument), each in a process group of its own that
// holds what it starts in turn; a program file without execute permission
// gets it, as Windows runs any .exe; an instance handle stands for one started
// program until it and its group have ended and been reaped (this process is
// the subreaper of what they start). Host paths and the console: a
// path handed to another program is the host's own (slashes), and failures
// that Windows shows no window for go to standard error. The end of the session:
// SIGTERM, SIGINT and SIGHUP become WM_ENDSESSION for every window, after
// which the program ends as the signal would have ended it.
#include <fcntl.h>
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
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/native.h"
#include "platform/posix/queue.h"
#include "platform/posix/terminal.h"
#include "platform/sysutils.h"
#include "platform/win16.h"

extern char** environ;

namespace {

using namespace win16;

// Copies text, zero-terminated, to a buffer of size bytes; false (and an
// empty buffer) when it does not fit.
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

// --- Windows and the queue -------------------------------------------------------

struct Queue {
    std::map<HWND, posix::WindowProc> windows;
    std::uintptr_t next_window = 1;
    std::deque<MSG> messages;
    bool quit_posted = false;
    int quit_code = 0;
};

Queue& TheQueue() {
    static Queue queue;
    return queue;
}

bool Matches(const MSG& msg, HWND hwnd, UINT first, UINT last) {
    if (hwnd != nullptr && msg.hwnd != hwnd)
        return false;
    return (first == 0 && last == 0) || (msg.message >= first && msg.message <= last);
}

// --- Started programs ------------------------------------------------------------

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

// A started program and the processes it starts in turn: they share its
// process group, whose id is its process id.
struct StartedProgram {
    pid_t pid = -1;
    int pidfd = -1;              // of the program itself; -1 once it has been reaped
    std::string path;            // program form
    bool running = false;        // the program, or a process of its group, runs
    bool leader_reaped = false;  // the program itself has ended and been reaped
    int terminal = -1;           // the terminal whose foreground the group holds, or -1
};

// The first handle of a started program; HInstance lies just below.
constexpr HINSTANCE kFirstStarted = 33;

struct Programs {
    std::vector<StartedProgram> started;
    ~Programs() {
        for (StartedProgram& p : started)
            if (p.pidfd >= 0)
                ::close(p.pidfd);
    }
};

Programs& ThePrograms() {
    static Programs programs;
    return programs;
}

StartedProgram* FindProgram(HINSTANCE instance) {
    auto& started = ThePrograms().started;
    if (instance < kFirstStarted ||
        static_cast<std::size_t>(instance - kFirstStarted) >= started.size())
        return nullptr;
    return &started[instance - kFirstStarted];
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

// What LastHostError gives: why the last of the calls it names failed.
std::string& HostError() {
    static std::string text;
    return text;
}

// Notes err's text as the reason of a failure and returns result.
template <class T>
T FailedWith(T result, const std::string& text) {
    HostError() = text;
    return result;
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

// Starts the program file program (as WinExec takes it) with the arguments
// given; its instance handle, or the WinExec result that says why not.
UINT Spawn(const std::string& program, const std::vector<std::string>& arguments) {
    const std::string native = posix::NativePath(program);
    if (native.empty())
        return FailedWith(kExecFileNotFound, "no program named");
    if (const UINT refused = PrepareProgram(native); refused != 0)
        return refused;
    auto& started = ThePrograms().started;
    if (started.size() >= 0xFFFFu - kFirstStarted)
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
    started.push_back({pid, OpenProcessDescriptor(pid), program, true, false, terminal});
    return static_cast<UINT>(kFirstStarted + started.size() - 1);
}

// The separator of program paths cannot stand for a backslash of a host name.
bool HoldsBackslash(const std::string& native) {
    return native.find('\\') != std::string::npos;
}

constexpr const char* kBackslashReason =
    "a backslash in the path would be taken for a directory separator";

// --- Temporary files -------------------------------------------------------------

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
    if (HoldsBackslash(base)) {
        HostError() = "the temporary directory " + base + ": " + kBackslashReason;
        return dir.native;
    }
    std::string name = (base == "/" ? "" : base) + "/" + prefix + "XXXXXX";
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    if (::mkdtemp(templ.data()) != nullptr) {
        dir.native = templ.data();
    } else {
        const int err = errno;
        HostError() = "cannot make a directory in " + base + ": " + std::strerror(err);
    }
    return dir.native;
}

std::string TempName(const std::string& dir, const std::string& prefix, unsigned number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", number & 0xFFFFu);
    return dir + "/" + prefix + digits + ".TMP";
}

// --- The end of the session ------------------------------------------------------
//
// The signal handler only notes the signal and writes a byte to a pipe that
// wakes every wait of this backend; the clean-up runs later, in the program's
// own flow, when the queue is next looked at. The handlers are in place while
// a window exists. A signal that the program was started with ignored (as
// nohup does with SIGHUP) stays ignored.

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

[[noreturn]] void EndWithSignal(int sig) {
    TheTempDirectory().Remove();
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

// When a signal has come: tells every window that the session ends, then
// ends the program as the signal would have. Handlers that look at the queue
// themselves are not told twice.
void CheckEndOfSession() {
    EndSignals& s = TheEndSignals();
    if (pending_signal == 0 || s.ending)
        return;
    s.ending = true;
    const int sig = pending_signal;
    std::vector<posix::WindowProc> procs;
    for (const auto& [hwnd, proc] : TheQueue().windows)
        procs.push_back(proc);
    for (const posix::WindowProc& proc : procs) {
        // Nothing could report an error now: the program ends regardless.
        try {
            proc(WM_ENDSESSION, TRUE, 0);
        } catch (...) {
        }
    }
    EndWithSignal(sig);
}

// Waits until standard input has a byte, or its end, to read; the end of the
// session does not wait for it. False when standard input cannot be waited on.
bool WaitForInput() {
    for (;;) {
        CheckEndOfSession();
        pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, wake_pipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && fds[0].revents != 0)
            return true;
    }
}

// --- Waiting for a started program and its group ---------------------------------

// The program itself has ended with status. When its group held the terminal
// and the program was ended by SIGINT, the user pressed Ctrl-C, which reached
// the group in the foreground instead of this program: this program ends as
// though the signal had reached it, once the windows are told.
void LeaderEnded(StartedProgram& program, int status) {
    program.leader_reaped = true;
    if (program.pidfd >= 0)
        ::close(program.pidfd);
    program.pidfd = -1;
    const EndSignals& s = TheEndSignals();
    const bool sigint_caught = s.installed && s.caught[1];
    static_assert(kEndSignals[1] == SIGINT);
    if (program.terminal >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT && sigint_caught)
        NoteEndSignal(SIGINT);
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

// Reaps what has ended of a started program and its group; true while the
// program or a process of its group runs. A process that left the group
// (for a session or group of its own) is not waited for.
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
            LeaderEnded(program, r == program.pid ? status : 0);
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
            LeaderEnded(program, status);
    }
    if (!program.leader_reaped || ::kill(-program.pid, 0) == 0 || errno == EPERM)
        return true;
    program.running = false;
    ReturnTerminal(program);
    return false;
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

win16::HWND CreateWindowHandle(WindowProc proc) {
    Queue& q = TheQueue();
    if (q.windows.empty())
        CatchEndSignals();
    auto* hwnd = reinterpret_cast<win16::HWND>(q.next_window++);
    q.windows[hwnd] = std::move(proc);
    return hwnd;
}

void DestroyWindowHandle(win16::HWND hwnd) {
    Queue& q = TheQueue();
    q.windows.erase(hwnd);
    std::erase_if(q.messages, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    if (q.windows.empty())
        ReleaseEndSignals();
}

void WaitForStartedPrograms(int timeout_ms) {
    std::vector<pollfd> fds;
    bool running = false;
    for (const StartedProgram& p : ThePrograms().started) {
        if (!p.running)
            continue;
        running = true;
        if (p.pidfd >= 0)
            fds.push_back({p.pidfd, POLLIN, 0});
    }
    if (!running || pending_signal != 0)
        return;
    if (wake_pipe[0] >= 0)
        fds.push_back({wake_pipe[0], POLLIN, 0});
    ::poll(fds.data(), fds.size(), timeout_ms);
}

}  // namespace posix

namespace win16 {

const HINSTANCE HInstance = kFirstStarted - 1;

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Queue& q = TheQueue();
    if (q.windows.find(hwnd) == q.windows.end())
        return FALSE;
    q.messages.push_back({hwnd, message, wParam, lParam});
    return TRUE;
}

void PostQuitMessage(int exit_code) {
    Queue& q = TheQueue();
    q.quit_posted = true;
    q.quit_code = exit_code;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    CheckEndOfSession();
    Queue& q = TheQueue();
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
        if (!Matches(*it, hwnd, first, last))
            continue;
        *msg = *it;
        if (remove & PM_REMOVE)
            q.messages.erase(it);
        return TRUE;
    }
    // The quit request is delivered once the queue holds nothing else.
    if (q.quit_posted) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0};
        if (remove & PM_REMOVE)
            q.quit_posted = false;
        return TRUE;
    }
    return FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    constexpr int kWaitMs = 20;
    for (;;) {
        if (PeekMessage(msg, hwnd, first, last, PM_REMOVE))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        // A terminal sends no input messages: with no started program left to
        // wait for, nothing can ever arrive, and the loop ends as on a quit.
        bool running = false;
        for (const StartedProgram& p : ThePrograms().started)
            running = running || p.running;
        if (!running) {
            *msg = MSG{nullptr, WM_QUIT, 0, 0};
            return FALSE;
        }
        posix::WaitForStartedPrograms(kWaitMs);
    }
}

LRESULT DispatchMessage(const MSG* msg) {
    Queue& q = TheQueue();
    const auto it = q.windows.find(msg->hwnd);
    if (it == q.windows.end())
        return 0;
    // A copy: the procedure may destroy its own window.
    const posix::WindowProc proc = it->second;
    return proc(msg->message, msg->wParam, msg->lParam);
}

int MessageBox(HWND, const char* text, const char* caption, UINT) {
    posix::PrintLine(
        posix::MessageLine(caption != nullptr ? caption : "", text != nullptr ? text : ""));
    // A line of standard input, or its end, presses the button; the line is
    // read byte by byte, so that no input meant for a later reader is taken.
    std::string answer;
    posix::ReadLine(answer, WaitForInput);
    return IDOK;
}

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

int GetModuleFileName(HINSTANCE instance, char* buffer, int size) {
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    std::string path;
    if (instance == HInstance) {
        // One byte more than a path the host can open takes: a link that fills it was cut.
        char link[PATH_MAX + 1];
        const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link);
        if (n <= 0) {
            const int err = errno;
            return FailedWith(0, std::string("/proc/self/exe: ") + std::strerror(err));
        }
        if (n >= PATH_MAX)
            return FailedWith(0, std::string("/proc/self/exe: ") + std::strerror(ENAMETOOLONG));
        const std::string native(link, static_cast<std::size_t>(n));
        if (HoldsBackslash(native))
            return FailedWith(0, native + ": " + kBackslashReason);
        path = Backslashed(native);
    } else if (const StartedProgram* p = FindProgram(instance)) {
        path = p->path;
    } else {
        return 0;
    }
    // A cut path would name another file: none is given rather than part of one.
    if (size <= 0 || !CopyOut(path, buffer, static_cast<std::size_t>(size)))
        return FailedWith(0, posix::NativePath(path) + ": the path is longer than " +
                                 std::to_string(size > 0 ? size - 1 : 0) + " characters");
    return static_cast<int>(path.size());
}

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

int GetModuleUsage(HINSTANCE instance) {
    if (instance == HInstance)
        return 1;
    StartedProgram* p = FindProgram(instance);
    return p != nullptr && TreeRunning(*p) ? 1 : 0;
}

BOOL EndProgram(HINSTANCE instance) {
    // How long a program may take to end once asked.
    constexpr int kGraceMs = 5000;
    StartedProgram* p = FindProgram(instance);
    if (p == nullptr || !TreeRunning(*p))
        return FALSE;
    SignalTree(*p, SIGTERM);
    if (!WaitForEnd(*p, kGraceMs)) {
        SignalTree(*p, SIGKILL);
        // A process that this program may not signal (one that changed its
        // user) would be waited for without end: it is left after a while.
        if (!WaitForEnd(*p, kGraceMs)) {
            p->running = false;
            ReturnTerminal(*p);
        }
    }
    return TRUE;
}

const char* LastHostError() {
    return HostError().c_str();
}

int GetHostPath(const char* path, char* buffer, int size) {
    const std::string native = posix::NativePath(path != nullptr ? path : "");
    if (size <= 0 || !CopyOut(native, buffer, static_cast<std::size_t>(size)))
        return 0;
    return static_cast<int>(native.size());
}

void ReportOnConsole(const char* text) {
    // What went to standard output so far comes first, when both go to one file.
    std::fflush(stdout);
    const std::string line =
        std::string(program_invocation_short_name) + ": " + (text != nullptr ? text : "");
    std::fputs((posix::TerminalText(line) + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace win16
