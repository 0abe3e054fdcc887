// msgbox.cpp - message boxes and the console of win16.h over the Win32 API.
//
// A message box is the system's own. It breaks a long run of text without blanks (a path)
// into lines, which the system does only at blanks. A Windows program has no console: what
// the user is to see, its windows show.
#include <string>

#include "platform/win16.h"
#include "platform/win32/native.h"

namespace {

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

namespace win16 {

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    return ::MessageBoxA(reinterpret_cast<::HWND>(owner),
                         BrokenForBox(text != nullptr ? text : "").c_str(), caption, type);
}

void ReportOnConsole(const char*) {}

}  // namespace win16
