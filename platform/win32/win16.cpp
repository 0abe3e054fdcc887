// win16.cpp - the Windows 3.1 services of win16.h over the Win32 API.
//
// Windows and messages are the system's own: a window handle of win16.h is a
// Win32 window handle. A Win32 message carries wider parameters than the
// Windows 3.1 record, so the message last taken off the queue is kept whole
// and dispatched as it came. Temporary files are made in a directory of the
// process's own inside the system's temporary directory: made on first use
// under a name that did not exist before, with an access list that lets only
// the process's user in, and removed at exit once it is empty, so that no one
// else can place or swap a file in it and two runs never meet. Names are
// given by their short (8.3) path, so that a name never holds a blank:
// WinExec ends the program's path at the first blank, as Windows 3.1 did.
// The names that come from the system (the program file's, the temporary
// directory's) are asked for with the wide calls and given in the ANSI code
// page, in which the file services open them and the started programs read
// them: as they are where every character has its own there and the name is
// shorter than MAX_PATH, else in their short form, where that is so; a name
// that has neither form fails the call and is never cut or garbled. A started
// program is a process in a job of its own, which holds what it starts in
// turn; its instance handle stands for them until all have ended and been
// looked at. A message box breaks a long run of text without blanks (a path)
// into lines, which the system does only at blanks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/win16.h"
#include "platform/win32/native.h"

namespace {

// Copies text, zero-terminated, to a buffer of size bytes; false (and an
// empty buffer) when it does not fit.
bool CopyOut(const std::string& text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return false;
    if (text.size() + 1 > size) {
        buffer[0] = '\0';
        return false;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return true;
}

// --- Messages --------------------------------------------------------------------

HWND Native(win16::HWND hwnd) {
    return reinterpret_cast<HWND>(hwnd);
}

// The message last taken off the queue, in full.
MSG& TakenMessage() {
    static MSG taken{};
    return taken;
}

void ToWin16(const MSG& native, win16::MSG* msg) {
    msg->hwnd = reinterpret_cast<win16::HWND>(native.hwnd);
    msg->message = static_cast<win16::UINT>(native.message);
    msg->wParam = static_cast<win16::WPARAM>(native.wParam);
    msg->lParam = static_cast<win16::LPARAM>(native.lParam);
}

bool IsTaken(const win16::MSG& msg) {
    const MSG& taken = TakenMessage();
    return Native(msg.hwnd) == taken.hwnd && msg.message == taken.message &&
           msg.wParam == static_cast<win16::WPARAM>(taken.wParam) &&
           msg.lParam == static_cast<win16::LPARAM>(taken.lParam);
}

// --- Started programs ------------------------------------------------------------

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

struct StartedProgram {
    OwnedHandle process;  // null once the program was seen to have ended
    // The job that holds the program and what it starts; null once it was
    // seen to be empty, or when the program could not be put in one (a
    // system before Windows 8 puts no job in another).
    OwnedHandle job;
    std::string path;
};

// The first handle of a started program; HInstance lies just below.
constexpr win16::HINSTANCE kFirstStarted = 33;

std::vector<StartedProgram>& ThePrograms() {
    static std::vector<StartedProgram> programs;
    return programs;
}

StartedProgram* FindProgram(win16::HINSTANCE instance) {
    auto& started = ThePrograms();
    if (instance < kFirstStarted ||
        static_cast<std::size_t>(instance - kFirstStarted) >= started.size())
        return nullptr;
    return &started[instance - kFirstStarted];
}

// What LastHostError gives: why the last of the calls it names failed.
std::string& HostError() {
    static std::string text;
    return text;
}

// Notes the system's message for err as the reason of a failure, behind what
// when given.
void NoteFailure(DWORD err, const std::string& what = "") {
    char* message = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = n > 0 && message != nullptr ? std::string(message, n)
                                                   : "system error " + std::to_string(err);
    if (message != nullptr)
        LocalFree(message);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    HostError() = what.empty() ? text : what + ": " + text;
}

// Notes text as the reason of a failure.
void NoteFailure(const std::string& text) {
    HostError() = text;
}

// --- Names in the ANSI code page -------------------------------------------------

// wide in the ANSI code page when every character has its own there, so that
// the system turns the text back into the same wide text; false otherwise (a
// character that the code page lacks would become another).
bool ExactAnsi(const std::wstring& wide, std::string& ansi) {
    ansi.clear();
    if (wide.empty())
        return true;
    const int units = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return false;
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), units, text.data(), n, nullptr, nullptr);
    const int back = MultiByteToWideChar(CP_ACP, 0, text.data(), n, nullptr, 0);
    std::wstring round(static_cast<std::size_t>(back > 0 ? back : 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), n, round.data(), back);
    if (round != wide)
        return false;
    ansi = std::move(text);
    return true;
}

// wide in the ANSI code page as far as it goes there, for a message.
std::string Shown(const std::wstring& wide) {
    std::string text;
    const int units = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n));
        WideCharToMultiByte(CP_ACP, 0, wide.data(), units, text.data(), n, nullptr, nullptr);
    }
    return text;
}

// The short (8.3) form of an existing path; empty when the system gives none.
std::wstring ShortForm(const std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::wstring();
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n);
    }
}

// The name of path that this program's ANSI file calls open and its started
// programs read: the path itself or its short form, in the ANSI code page,
// whichever has every character there and is shorter than MAX_PATH (the
// short form first when prefer_short). False, with the reason noted, when
// neither is.
bool AnsiName(const std::wstring& path, bool prefer_short, std::string& name) {
    const std::wstring short_form = ShortForm(path);
    const std::wstring* forms[] = {&path, &short_form};
    if (prefer_short)
        std::swap(forms[0], forms[1]);
    bool too_long = false;
    for (const std::wstring* form : forms) {
        std::string ansi;
        if (form->empty() || !ExactAnsi(*form, ansi))
            continue;
        if (ansi.size() < MAX_PATH) {
            name = std::move(ansi);
            return true;
        }
        too_long = true;
    }
    NoteFailure(Shown(path) +
                (too_long ? ": the path is longer than " + std::to_string(MAX_PATH - 1) +
                                " characters, and it has no shorter form"
                          : ": the path holds characters that the system's code page lacks, and "
                            "it has no short form without them"));
    return false;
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

// --- Temporary files -------------------------------------------------------------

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
            NoteFailure(GetLastError());
            return dir.path;
        }
        if (length < directory.size()) {
            directory.resize(length);
            break;
        }
        directory.resize(length);
    }
    std::string base;
    if (!AnsiName(directory, true, base)) {
        NoteFailure("the temporary directory " + HostError());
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
        NoteFailure(GetLastError());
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
            NoteFailure(GetLastError(), "cannot make a directory in " + base);
            break;
        }
    }
    return dir.path;
}

// Looks at what runs of a started program and its job; true while the
// program, or a process of its job, runs.
bool TreeRunning(StartedProgram& program) {
    if (program.process.Get() != nullptr) {
        if (WaitForSingleObject(program.process.Get(), 0) == WAIT_TIMEOUT)
            return true;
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

// How often the wait looks at a job whose first program has ended: a job
// tells of its end through no handle that a wait could take.
constexpr DWORD kJobPollMs = 20;

// Windows breaks the lines of a box only at blanks, so that a longer run
// without one (a path above all) widens the box past the screen. Such a run
// is broken after its last backslash or slash within a line, or else at the
// line's end; a double-byte character stays whole.
std::string BrokenForBox(const std::string& text) {
    constexpr std::size_t kLine = 60;
    std::string out;
    std::size_t line = 0;                   // bytes since the last blank or break
    std::size_t after = std::string::npos;  // in out, just behind the run's last separator
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            out += c;
            line = 0;
            after = std::string::npos;
            ++i;
            continue;
        }
        const std::size_t width =
            IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(c)) && i + 1 < text.size() ? 2 : 1;
        if (line + width > kLine) {
            if (after != std::string::npos && after < out.size()) {
                out.insert(after, 1, '\n');
                line = out.size() - after - 1;
            } else {
                out += '\n';
                line = 0;
            }
            after = std::string::npos;
        }
        out.append(text, i, width);
        line += width;
        i += width;
        if (width == 1 && (c == '\\' || c == '/'))
            after = out.size();
    }
    return out;
}

}  // namespace

namespace win32 {

void WaitForStartedPrograms(DWORD timeout_ms) {
    std::vector<HANDLE> running;
    bool jobs_only = false;
    for (const StartedProgram& p : ThePrograms()) {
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

namespace win16 {

const HINSTANCE HInstance = kFirstStarted - 1;

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(Native(hwnd), message, wParam, lParam) ? 1 : 0;
}

void PostQuitMessage(int exit_code) {
    ::PostQuitMessage(exit_code);
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    ::MSG native{};
    if (!::PeekMessageA(&native, Native(hwnd), first, last, remove))
        return 0;
    if ((remove & PM_REMOVE) != 0)
        TakenMessage() = native;
    ToWin16(native, msg);
    return 1;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    ::MSG native{};
    const BOOL got = ::GetMessageA(&native, Native(hwnd), first, last);
    if (got < 0)
        native = ::MSG{nullptr, WM_QUIT, 0, 0, 0, {}};
    TakenMessage() = native;
    ToWin16(native, msg);
    return got > 0 ? 1 : 0;
}

LRESULT DispatchMessage(const MSG* msg) {
    ::MSG native = IsTaken(*msg)
                       ? TakenMessage()
                       : ::MSG{Native(msg->hwnd), msg->message, msg->wParam, msg->lParam, 0, {}};
    // Key strokes become the character messages that edit controls expect.
    ::TranslateMessage(&native);
    return static_cast<LRESULT>(::DispatchMessageA(&native));
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    return ::MessageBoxA(Native(owner), BrokenForBox(text != nullptr ? text : "").c_str(), caption,
                         type);
}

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
        NoteFailure(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    char name[MAX_PATH];
    // The system's unique numbers have 16 bits, as Windows 3.1's did.
    const auto number = static_cast<UINT>(
        ::GetTempFileNameA(directory.c_str(), pre.c_str(), unique, name) & 0xFFFFu);
    if (number == 0) {
        NoteFailure(GetLastError());
        return 0;
    }
    if (!CopyOut(name, buffer, size)) {
        if (unique == 0)
            DeleteFileA(name);
        NoteFailure(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return number;
}

int GetModuleFileName(HINSTANCE instance, char* buffer, int size) {
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    std::string path;
    if (instance == HInstance) {
        // The system's limit for a path is 32767 characters; a name cut to
        // the buffer is as long as the buffer, and a larger one is tried.
        std::wstring own(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n =
                ::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
            if (n == 0) {
                NoteFailure(GetLastError());
                return 0;
            }
            if (n < own.size()) {
                own.resize(n);
                break;
            }
            if (own.size() > 32767) {
                NoteFailure(ERROR_FILENAME_EXCED_RANGE);
                return 0;
            }
            own.resize(own.size() * 2);
        }
        if (!AnsiName(own, false, path))
            return 0;
    } else if (const StartedProgram* p = FindProgram(instance)) {
        path = p->path;
    } else {
        return 0;
    }
    // A cut path would name another file: none is given rather than part of one.
    if (size <= 0 || !CopyOut(path, buffer, static_cast<std::size_t>(size))) {
        NoteFailure(path + ": the path is longer than " + std::to_string(size > 0 ? size - 1 : 0) +
                    " characters");
        return 0;
    }
    return static_cast<int>(path.size());
}

UINT WinExec(const char* command_line, UINT show) {
    const std::string line = command_line != nullptr ? command_line : "";
    const auto space = line.find(' ');
    const std::string program = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (program.empty()) {
        NoteFailure(ERROR_FILE_NOT_FOUND);
        return kExecFileNotFound;
    }
    auto& started = ThePrograms();
    if (started.size() >= 0xFFFFu - kFirstStarted) {
        NoteFailure(ERROR_TOO_MANY_OPEN_FILES);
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
        NoteFailure(err);
        return ExecResult(err);
    }
    OwnedHandle job(CreateJobObjectA(nullptr, nullptr));
    if (job.Get() != nullptr && !AssignProcessToJobObject(job.Get(), info.hProcess))
        job.Close();
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    started.push_back({OwnedHandle(info.hProcess), std::move(job), program});
    return static_cast<UINT>(kFirstStarted + started.size() - 1);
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

int GetModuleUsage(HINSTANCE instance) {
    if (instance == HInstance)
        return 1;
    StartedProgram* p = FindProgram(instance);
    return p != nullptr && TreeRunning(*p) ? 1 : 0;
}

BOOL EndProgram(HINSTANCE instance) {
    // The system carries out the end a moment after the call; a process
    // stuck inside the system is not waited for longer than this.
    constexpr DWORD kEndWaitMs = 30000;
    StartedProgram* p = FindProgram(instance);
    if (p == nullptr || !TreeRunning(*p))
        return FALSE;
    if (p->job.Get() != nullptr)
        TerminateJobObject(p->job.Get(), 1);
    else
        TerminateProcess(p->process.Get(), 1);
    const DWORD start = GetTickCount();
    while (TreeRunning(*p) && GetTickCount() - start < kEndWaitMs)
        Sleep(10);
    p->process.Close();
    p->job.Close();
    return TRUE;
}

const char* LastHostError() {
    return HostError().c_str();
}

int GetHostPath(const char* path, char* buffer, int size) {
    const std::string text = path != nullptr ? path : "";
    if (size <= 0 || !CopyOut(text, buffer, static_cast<std::size_t>(size)))
        return 0;
    return static_cast<int>(text.size());
}

void ReportOnConsole(const char*) {}

}  // namespace win16
