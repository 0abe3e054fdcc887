// argument_wizard.cpp - a program for the tests of what primer and ExecProgram hand on: it
// writes its command line ("line=") and each argument the C run time reads from it ("arg=",
// behind the program's name) to the file that ARGUMENT_RECORD names, one line each, and ends
// with exit code 0.
#include <cstdlib>
#include <fstream>
#include <string>

#include <windows.h>

int main(int argc, char** argv) {
    const char* path = std::getenv("ARGUMENT_RECORD");
    if (path == nullptr)
        return 1;
    std::ofstream record(path, std::ios::binary);
    record << "line=" << GetCommandLineA() << "\n";
    for (int i = 1; i < argc; ++i)
        record << "arg=" << argv[i] << "\n";
    return record ? 0 : 1;
}
