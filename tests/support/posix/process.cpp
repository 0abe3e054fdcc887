// process.cpp - programs started for tests with fork and execve.
//
// Standard input, output and error are unnamed files (made with mkostemp in the temporary
// directory and unlinked at once). Between fork and execve the child calls only
// async-signal-safe functions: the test program may run threads of its own.
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace test {

namespace {

// How long a program may run before it is ended with SIGALRM (an alarm outlives execve).
constexpr unsigned TIME_LIMIT_SECONDS = 120;

// An unnamed read-write file; -1 when none can be made.
int unnamed_file() {
    std::error_code error;
    std::string name = (std::filesystem::temp_directory_path(error) / "test-io-XXXXXX").string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

std::string read_all(int fd) {
    std::string data;
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return ::lseek(fd, 0, SEEK_SET) == 0;
}

// The test's environment with the command's variables set on top, as "NAME=value".
std::vector<std::string> environment_of(const Command& command) {
    std::vector<std::string> env;
    for (const auto& [name, value] : command.env)
        env.push_back(name + "=" + value);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& variable : command.env)
            replaced = replaced || variable.first == name;
        if (!replaced)
            env.push_back(entry);
    }
    return env;
}

}  // namespace

struct Child::State {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    ~State() {
        for (const int fd : {out, err})
            if (fd >= 0)
                ::close(fd);
    }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;

Child::~Child() {
    if (state_ && state_->pid > 0) {
        ::kill(state_->pid, SIGKILL);
        while (::waitpid(state_->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

long Child::id() const {
    return state_->pid;
}

RunResult Child::wait() {
    RunResult result;
    if (state_->pid <= 0) {
        result.exit_code = 127;
        return result;
    }
    int status = 0;
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    state_->pid = -1;
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.exit_code = 128 + result.signal;
    } else {
        result.exit_code = WEXITSTATUS(status);
    }
    result.out = read_all(state_->out);
    result.err = read_all(state_->err);
    return result;
}

Child start(const Command& command) {
    auto state = std::make_unique<Child::State>();
    if (command.argv.empty())
        throw std::invalid_argument("a command without a program");
    const int in = unnamed_file();
    state->out = unnamed_file();
    state->err = unnamed_file();
    if (in < 0 || state->out < 0 || state->err < 0 || !write_all(in, command.input)) {
        if (in >= 0)
            ::close(in);
        throw std::runtime_error(std::string("no files for a program's input and output: ") +
                                 std::strerror(errno));
    }
    // Everything the child needs, made before fork.
    std::vector<std::string> env = environment_of(command);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command.argv;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* dir = command.dir.empty() ? nullptr : command.dir.c_str();

    sigset_t none;
    sigemptyset(&none);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(state->out, STDOUT_FILENO) < 0 ||
            ::dup2(state->err, STDERR_FILENO) < 0 || (dir != nullptr && ::chdir(dir) != 0))
            ::_exit(127);
        // The program starts with no signal blocked, whatever the test's thread blocks.
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::alarm(TIME_LIMIT_SECONDS);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in);
    if (pid < 0)
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    state->pid = pid;
    return Child(std::move(state));
}

}  // namespace test
