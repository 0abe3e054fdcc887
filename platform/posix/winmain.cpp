// winmain.cpp - the POSIX start-up of a Win32-style program: calls WinMain with its image.
//
// Like the Windows run time's start-up, it hands WinMain the program's instance (here the
// image with the resources the build linked in), no previous instance, the command line
// without the program name, and the default show command; WinMain's result is the exit code.
// The arguments themselves, as the program was given them, are kept for GetCommandArgumentsU:
// the command line joined with blanks cannot tell "a b" from "a" "b".
//
// A write that would make a file larger than the process may (ulimit -f) fails on Windows
// with an error the program reports. POSIX kills the process with SIGXFSZ instead, unless the
// signal is ignored: then the write fails with EFBIG, as Windows' would.
#include <csignal>
#include <string>

#include "platform/win32api.h"

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);
    std::string command_line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            command_line += ' ';
        }
        command_line += argv[i];
    }
    SetCommandArgumentsA(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
    return WinMain(&program_image, nullptr, command_line.data(), SW_SHOWDEFAULT);
}
