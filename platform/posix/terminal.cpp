// terminal.cpp - the terminal's text out and line in for the POSIX user interface.
#include "platform/posix/terminal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace posix {

namespace {

// Windows-1252 code points of 0x80 to 0x9F; 0 marks the five undefined bytes.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // The euro sign shows the split: 0x20AC gives 0xE2 from its top four bits (2), 0x82 from
        // the middle six (2) and 0xAC from the low six (0x2C).
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at s[i] (2 to 4), or 0 when there is none; cp gets its
// code point.
std::size_t Utf8Sequence(const std::string& s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 only code points
    // past 0x10FFFF, so both are refused here along with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + len - 1]; a sequence cut off by the end
    // of the text counts as none.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms fail on min: 0xE0 0x80 0xAF decodes to 0x2F, below 0x800. Surrogates are no
    // characters in UTF-8 either. cp has been overwritten by now, so a caller must look at the
    // length first.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

}  // namespace

std::string TerminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Line feeds and tabs are caught here too, so a caller has to add its own line end after
        // this conversion.
        if (b < 0x20 || b == 0x7F) {
            out += '?';
            ++i;
            continue;
        }
        if (b < 0x80) {
            // A run of printable ASCII goes in whole.
            std::size_t end = i + 1;
            while (end < text.size() && text[end] >= 0x20 && text[end] < 0x7F) {
                ++end;
            }
            out.append(text, i, end - i);
            i = end;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = Utf8Sequence(text, i, cp);
        if (len != 0) {
            // A C1 control written in UTF-8 steers a terminal as well.
            if (cp < 0xA0)
                out += '?';
            else
                out.append(text, i, len);
            i += len;
            continue;
        }
        // b is at least 0x80 here, which keeps the index within 0 to 31. From 0xA0 up,
        // Windows-1252 and Unicode agree: 0xF8 becomes U+00F8, written as 0xC3 0xB8.
        const char32_t mapped = b < 0xA0 ? kCp1252High[b - 0x80] : b;
        if (mapped == 0)
            out += '?';
        else
            AppendUtf8(out, mapped);
        // Only the one byte is used up, so a broken sequence does not swallow what follows: in
        // 0xE2 0x41 the 'A' still comes out.
        ++i;
    }
    return out;
}

void PrintLine(const std::string& text) {
    const std::string line = TerminalText(text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string MessageLine(const std::string& caption, const std::string& text) {
    std::string line = caption + ": ";
    // Done before TerminalText sees the line, which would show line ends as '?'. A "\r\n" becomes
    // two blanks.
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
        // The retry passes through wait again before it reads.
        if (n < 0 && errno == EINTR)
            continue;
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
    // any, not line.empty(), decides: a lone '\r' before the end of input leaves line empty yet
    // counts as kCut.
    return any ? TLineEnd::kCut : TLineEnd::kNone;
}

}  // namespace posix
