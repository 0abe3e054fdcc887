// console_host.cpp - runs a program as a console window's command prompt would, and prints
// what it wrote there: for the tests of a GUI program that writes to the console of the
// process that started it.
//
//   console_host COMMAND_LINE
//
// Makes a console of its own (giving up the one it may have), starts COMMAND_LINE without
// standard handles, waits for it (a minute at most), and prints on its own standard output
// each line of the console's screen buffer up to the cursor, then "exit=N" with the
// program's exit code. Exit code 0 once that is printed, 1 when something failed.
#include <windows.h>

#include <string>

namespace {

void Print(HANDLE out, const std::string& text) {
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc != 2) {
        Print(out, "usage: console_host COMMAND_LINE\n");
        return 1;
    }
    FreeConsole();
    if (!AllocConsole()) {
        Print(out, "no console\n");
        return 1;
    }
    std::string line = argv[1];
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three null: the program has none
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        Print(out, "cannot start " + line + "\n");
        return 1;
    }
    WaitForSingleObject(info.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);

    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &screen)) {
        Print(out, "cannot read the console\n");
        return 1;
    }
    std::string shown;
    std::wstring row(static_cast<std::size_t>(screen.dwSize.X), L' ');
    for (SHORT y = 0; y <= screen.dwCursorPosition.Y; ++y) {
        DWORD got = 0;
        ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                    &got);
        std::wstring text = row.substr(0, got);
        while (!text.empty() && text.back() == L' ')
            text.pop_back();
        const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n,
                            nullptr, nullptr);
        shown += utf8 + "\n";
    }
    Print(out, shown + "exit=" + std::to_string(code) + "\n");
    return 0;
}
