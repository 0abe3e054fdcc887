// winnames.cpp - device names and refused characters of Windows file names.
#include "platform/winnames.h"

#include <cstring>

namespace {

char Upper(char c) {
    // Only a to z are folded, independent of the locale; other bytes pass unchanged.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Folds only a, so b must already be in capitals. The caller makes sure both hold n bytes.
bool SameLetters(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (Upper(a[i]) != b[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsReservedDeviceName(const char* component, std::size_t length) {
    std::size_t base = 0;
    while (base < length && component[base] != '.') {
        ++base;
    }
    // Blanks before the dot do not count: for "nul .txt" base drops from 4 to 3, leaving "nul".
    while (base > 0 && component[base - 1] == ' ') {
        --base;
    }
    static const char* const kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* name : kPlain) {
        // Comparing lengths first keeps SameLetters inside both strings and stops "CONSOLE" from
        // matching "CON".
        if (base == std::strlen(name) && SameLetters(component, name, base)) {
            return true;
        }
    }
    // base == 4 must be tested first, as it guarantees that component[3] exists. "COM1" matches;
    // "COM0" and "COM10" do not.
    return base == 4 && (SameLetters(component, "COM", 3) || SameLetters(component, "LPT", 3)) &&
           component[3] >= '1' && component[3] <= '9';
}

bool IsRefusedNameChar(unsigned char c) {
    // strchr also finds the terminating zero, but c < 0x20 has already caught a zero byte.
    return c < 0x20 || std::strchr("<>\"|?*", c) != nullptr;
}

bool IsDotsAndBlanksComponent(const char* component, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (component[i] != '.' && component[i] != ' ') {
            return false;
        }
    }
    return length != 0;
}

bool NeedsWindowsRename(const char* component, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (IsRefusedNameChar(static_cast<unsigned char>(component[i]))) {
            return true;
        }
    }
    return IsReservedDeviceName(component, length);
}

std::size_t MakeWindowsComponent(const char* component, std::size_t length, char* out,
                                 std::size_t capacity) {
    const std::size_t prefix = IsReservedDeviceName(component, length) ? 1 : 0;
    if (capacity == 0) {
        return 0;
    }
    // The 1 is for the terminating zero: "nul.txt" needs 1 + 7 + 1 = 9 bytes.
    if (prefix + length + 1 > capacity) {
        out[0] = 0;
        return 0;
    }
    std::size_t n = 0;
    if (prefix != 0) {
        out[n++] = '_';
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c = component[i];
        // One byte replaces one byte, so the length checked above still holds.
        out[n++] = IsRefusedNameChar(static_cast<unsigned char>(c)) ? '_' : c;
    }
    out[n] = 0;
    return n;
}
