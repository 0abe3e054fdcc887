// terminal.cpp - the terminal's text out and line in for the POSIX user interface.
#include "platform/posix/terminal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/printable.h"

namespace posix {

// The buffer allows for the largest growth per byte, then is cut to the length MakePrintable
// returns; the extra byte keeps it from being empty for empty text.
std::string TerminalText(const std::string& text) {
    std::string out(kPrintableGrowth * text.size() + 1, '\0');
    out.resize(MakePrintable(text.data(), text.size(), out.data(), out.size()));
    return out;
}

void PrintLine(const std::string& text) {
    const std::string line = TerminalText(text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // MessageBox waits for input right after this, and a line still buffered would stay unseen
    // meanwhile.
    std::fflush(stdout);
}

std::string MessageLine(const std::string& caption, const std::string& text) {
    std::string line = caption + ": ";
    // Each character is replaced singly, so "a\r\nb" becomes "a", two blanks and "b".
    for (const char c : text)
        line += c == '\r' || c == '\n' ? ' ' : c;
    return line;
}

TLineEnd ReadLine(std::string& line, const TInputWait& wait) {
    line.clear();
    bool any = false;
    for (;;) {
        if (wait && !wait())
            break;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // An interrupted read goes back through wait, which can then give up.
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the line just as the end of input does.
        if (n <= 0)
            break;
        any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return TLineEnd::kLine;
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The flag is needed because line can be empty after input: a lone "\r" before the end is
    // dropped, yet gives kCut.
    return any ? TLineEnd::kCut : TLineEnd::kNone;
}

}  // namespace posix
