// printable.cpp - text as a terminal may show it.
#include "platform/printable.h"

#include <cstdint>
#include <cstring>

namespace {

// Windows-1252 code points of 0x80 to 0x9F; 0 marks the five undefined bytes.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Length (2 to 4) of the valid UTF-8 sequence at text[i], or 0 when there is none; cp gets
// its code point.
std::size_t Utf8Sequence(const unsigned char* text, std::size_t length, std::size_t i,
                         char32_t& cp) {
    const unsigned char b0 = text[i];
    std::size_t n = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong forms of ASCII, and 80 to BF are continuation bytes, so
    // none of them starts a sequence and all reach the final branch.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, since text ends at length and need not have a
    // zero behind it.
    if (i + n > length) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char b = text[i + k];
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past Unicode's end. E0 80 AF, for example,
    // decodes to 0x2F, below the 0x800 a three-byte form must reach. cp is already overwritten by
    // then, so it counts only when the result is not 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

}  // namespace

std::size_t EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    // Three bytes carry 4 + 6 + 6 bits, hence the limit on cp: 0x20AC becomes E2 82 AC.
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

std::size_t MakePrintable(const char* text, std::size_t length, char* out, std::size_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = 0;
    for (std::size_t i = 0; i < length;) {
        const unsigned char b = bytes[i];
        if (b >= 0x20 && b < 0x7F) {
            // A run of printable ASCII goes in whole, as far as it fits.
            std::size_t end = i + 1;
            while (end < length && bytes[end] >= 0x20 && bytes[end] < 0x7F) {
                ++end;
            }
            std::size_t take = end - i;
            // n never exceeds capacity - 1, so this subtraction cannot wrap and one byte stays
            // free for the zero. With capacity 4, "hello" is cut to "hel".
            if (take > capacity - 1 - n) {
                take = capacity - 1 - n;
            }
            std::memcpy(out + n, text + i, take);
            n += take;
            if (i + take < end) {
                break;
            }
            i = end;
            continue;
        }
        char piece[4];
        const char* from = piece;
        // size counts bytes written and used counts bytes read. They differ for a lone byte 80,
        // which reads one and writes three, and for C2 9B, which reads two and writes one "?".
        std::size_t size = 1;
        std::size_t used = 1;
        char32_t cp = 0;
        if (b < 0x80) {
            piece[0] = '?';
        } else if (const std::size_t sequence = Utf8Sequence(bytes, length, i, cp); sequence != 0) {
            // A C1 control written in UTF-8 steers a terminal as its single byte would.
            used = sequence;
            if (cp < 0xA0) {
                piece[0] = '?';
            } else {
                from = text + i;
                size = sequence;
            }
        } else {
            // From A0 up, Windows-1252 and Unicode agree, so F8 maps to itself and is written as
            // C3 B8. Only one byte is consumed here, so the bytes after a broken sequence are each
            // tried afresh as a possible start.
            const char32_t mapped = b < 0xA0 ? kCp1252High[b - 0x80] : b;
            if (mapped == 0) {
                piece[0] = '?';
            } else {
                size = EncodeUtf8(mapped, piece);
            }
        }
        if (size > capacity - 1 - n) {
            break;
        }
        std::memcpy(out + n, from, size);
        n += size;
        i += used;
    }
    out[n] = 0;
    return n;
}
