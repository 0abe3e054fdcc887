// process.cpp - programs started for tests with CreateProcess.
//
// The command line is made from the arguments by the rules of the C run time's parser, so
// that the program's argv is the test's. Standard input, output and error are temporary
// files that go when their last handle is closed.
#include "tests/support/process.h"

#include <windows.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace test {

namespace {

// How long a program may run before it is ended.
constexpr DWORD TIME_LIMIT_MS = 120000;
// The exit code of a program ended at its time limit: 128 + SIGALRM, as on POSIX.
constexpr UINT TIMED_OUT = 128 + 14;

// An argument as the C run time's parser reads it back: quoted when it is empty or holds
// a blank or a quote, with the backslashes before a quote (or before the closing quote)
// doubled and the quote escaped.
std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string q(1, '"');
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        q.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    q += '"';
    return q;
}

std::string command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty())
            line += ' ';
        line += quoted(arg);
    }
    return line;
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The test's environment block with the command's variables set on top (names compared
// without case, as Windows does).
std::string environment_of(const Command& command) {
    std::string block;
    for (const auto& [name, value] : command.env)
        block += name + "=" + value + '\0';
    char* strings = GetEnvironmentStringsA();
    for (const char* e = strings; e != nullptr && *e != '\0'; e += std::strlen(e) + 1) {
        const std::string entry = e;
        // Entries such as "=C:=C:\dir" begin with their '='.
        const std::string name = entry.substr(0, entry.find('=', 1));
        bool replaced = false;
        for (const auto& variable : command.env)
            replaced = replaced || same_name(variable.first, name);
        if (!replaced)
            block += entry + '\0';
    }
    if (strings != nullptr)
        FreeEnvironmentStringsA(strings);
    return block + '\0';
}

// A temporary file that the started program inherits; it goes with its last handle.
HANDLE unnamed_file() {
    char dir[MAX_PATH];
    char name[MAX_PATH];
    if (GetTempPathA(MAX_PATH, dir) == 0 || GetTempFileNameA(dir, "tio", 0, name) == 0)
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string read_all(HANDLE file) {
    std::string data;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return data;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        data.append(buffer, n);
    return data;
}

bool write_all(HANDLE file, const std::string& data) {
    DWORD written = 0;
    if (!data.empty() &&
        (!WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
         written != data.size()))
        return false;
    return SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0;
}

void close_handle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

struct Child::State {
    PROCESS_INFORMATION info{};
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    ~State() {
        close_handle(info.hThread);
        close_handle(info.hProcess);
        close_handle(out);
        close_handle(err);
    }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
    if (state_ && state_->info.hProcess != nullptr &&
        WaitForSingleObject(state_->info.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(state_->info.hProcess, TIMED_OUT);
        WaitForSingleObject(state_->info.hProcess, TIME_LIMIT_MS);
    }
}

long Child::id() const {
    return static_cast<long>(state_->info.dwProcessId);
}

RunResult Child::wait() {
    RunResult result;
    const HANDLE process = state_->info.hProcess;
    if (process == nullptr) {
        result.exit_code = 127;
        return result;
    }
    if (WaitForSingleObject(process, TIME_LIMIT_MS) != WAIT_OBJECT_0) {
        TerminateProcess(process, TIMED_OUT);
        WaitForSingleObject(process, TIME_LIMIT_MS);
    }
    DWORD code = 0;
    result.exit_code = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
    close_handle(state_->info.hThread);
    close_handle(state_->info.hProcess);
    result.out = read_all(state_->out);
    result.err = read_all(state_->err);
    return result;
}

Child start(const Command& command) {
    if (command.argv.empty())
        throw std::invalid_argument("a command without a program");
    auto state = std::make_unique<Child::State>();
    HANDLE in = unnamed_file();
    state->out = unnamed_file();
    state->err = unnamed_file();
    if (in == INVALID_HANDLE_VALUE || state->out == INVALID_HANDLE_VALUE ||
        state->err == INVALID_HANDLE_VALUE || !write_all(in, command.input)) {
        close_handle(in);
        throw std::runtime_error("no files for a program's input and output");
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = state->out;
    startup.hStdError = state->err;
    std::string line = command_line(command.argv);  // CreateProcessA may write to it
    std::string env = environment_of(command);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, env.data(),
                        command.dir.empty() ? nullptr : command.dir.c_str(), &startup,
                        &state->info))
        state->info = PROCESS_INFORMATION{};
    close_handle(in);
    return Child(std::move(state));
}

}  // namespace test
