// process.h - running a program from a test: its arguments, standard input, working
// directory and environment in; its exit code, standard output and standard error out.
//
// No shell takes part, so no argument needs quoting; a test that wants a pipeline runs
// /bin/sh -c with the script as one argument. Output goes to unnamed temporary files rather
// than pipes, so that a program that leaves a process of its own running (which keeps its
// output open) cannot hold up the test. The host's process calls are used in one place per
// host: posix/process.cpp and win32/process.cpp.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test {

// A program to run.
struct Command {
    // The program file (a path: no search of PATH) followed by its arguments.
    std::vector<std::string> argv;
    // All of standard input; the program reads its end after it.
    std::string input{};
    // The working directory; empty: the test's own.
    std::string dir{};
    // Variables set for the program on top of the test's own environment.
    std::vector<std::pair<std::string, std::string>> env{};
};

// What a program did.
struct RunResult {
    // The program's exit code. A program ended by a signal gives 128 + the signal's number,
    // as the POSIX shell reports it; one that could not be started (or whose working
    // directory cannot be entered) gives 127. A program still running after two minutes is
    // ended, with 128 + SIGALRM (142) on every host, so that a hang fails its test rather
    // than stopping the run.
    int exit_code = -1;
    // The signal that ended the program (POSIX), else 0.
    int signal = 0;
    std::string out;  // standard output
    std::string err;  // standard error

    // Standard output, line by line, without the line ends.
    std::vector<std::string> lines() const;
    // Whether one line of standard output is exactly line.
    bool has_line(const std::string& line) const;
};

// A program started by start() that runs on while the test looks at it. One that has not
// been waited for is ended and reaped when this goes.
class Child {
  public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    // The process id (on POSIX, for kill(2) and waitpid(2) with WUNTRACED).
    long id() const;
    // Waits for the program's end and collects what it did; once only.
    RunResult wait();

    // The host's handles of the process and its output files (posix/ and win32/process.cpp).
    struct State;

  private:
    friend Child start(const Command& command);
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Starts command. A program that cannot be started shows as exit code 127 once waited for;
// throws std::runtime_error when no files for its input and output can be made.
Child start(const Command& command);

// Runs command to its end.
RunResult run(const Command& command);

}  // namespace test
