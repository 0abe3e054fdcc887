// child_program.cpp - a program for the WinExec tests: it writes its command
// line to the file ARG.cmd and ends, with exit code 0, once a file ARG.go
// exists.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string base = argv[1];
    const HANDLE out = CreateFileA((base + ".cmd").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return 1;
    const char* line = GetCommandLineA();
    DWORD written = 0;
    WriteFile(out, line, static_cast<DWORD>(std::string(line).size()), &written, nullptr);
    CloseHandle(out);
    while (GetFileAttributesA((base + ".go").c_str()) == INVALID_FILE_ATTRIBUTES)
        Sleep(10);
    return 0;
}
