// msgbox.cpp - message boxes and the console of win16.h over POSIX, on the terminal.
//
// A box prints "caption: text" on standard output, through the terminal's sanitising output
// (terminal.h); it has one button, pressed by a line (or the end) of standard input. Failures
// that Windows shows no window for go to standard error.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/posix/backend.h"
#include "platform/posix/terminal.h"
#include "platform/win16.h"

namespace {

// Waits until standard input has a byte, or its end, to read; the end of the
// session does not wait for it. False when standard input cannot be waited on.
bool WaitForInput() {
    for (;;) {
        posix::CheckEndOfSession();
        const int wake = posix::WakeDescriptor();
        pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(fds, wake >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && fds[0].revents != 0)
            return true;
    }
}

}  // namespace

namespace win16 {

int MessageBox(HWND, const char* text, const char* caption, UINT) {
    posix::PrintLine(
        posix::MessageLine(caption != nullptr ? caption : "", text != nullptr ? text : ""));
    // A line of standard input, or its end, presses the button; the line is
    // read byte by byte, so that no input meant for a later reader is taken.
    std::string answer;
    posix::ReadLine(answer, WaitForInput);
    return IDOK;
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
