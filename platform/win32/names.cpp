// names.cpp - the names that the system hands out, in the ANSI code page, and its words for
// an error, for the Win32 backend of win16.h.
//
// The names that come from the system (the program file's, the temporary directory's) are
// asked for with the wide calls and given in the ANSI code page, in which the file services
// open them and the started programs read them: as they are where every character has its
// own there and the name is shorter than MAX_PATH, else in their short form, where that is
// so; a name that has neither form fails the call and is never cut or garbled.
#include <string>
#include <utility>

#include "platform/win16_backend.h"
#include "platform/win32/backend.h"
#include "platform/win32/native.h"

namespace {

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

}  // namespace

namespace win32 {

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
    win16::backend::NoteFailure(
        Shown(path) + (too_long
                           ? ": the path is longer than " + std::to_string(MAX_PATH - 1) +
                                 " characters, and it has no shorter form"
                           : ": the path holds characters that the system's code page lacks, and "
                             "it has no short form without them"));
    return false;
}

void NoteSystemError(unsigned long err, const std::string& what) {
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
    win16::backend::NoteFailure(what.empty() ? text : what + ": " + text);
}

}  // namespace win32
