// names.cpp - member names decoded, made into member paths and checked against the host.
#include "keldra/names.h"

#include <cstring>

#include "keldra/le.h"
#include "keldra/stub_mark.h"
#include "platform/printable.h"
#include "platform/winnames.h"
#ifdef _WIN32
#include <windows.h>
#endif

const char* const REASON_TOO_LONG = "its name or path is too long";

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length (1 to 4) of the valid UTF-8 sequence at the start of size bytes at p, or 0.
std::size_t utf8_sequence(const uint8_t* p, std::size_t size) {
    const uint8_t b = p[0];
    if (b < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        low = b == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = b == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (size < n || p[1] < low || p[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

// True when size bytes at text are valid UTF-8 without a zero byte.
bool is_utf8(const uint8_t* text, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        // Most names are ASCII: those bytes go without a call.
        if (text[i] - 1u < 0x7Fu) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence(text + i, size - i);
        if (n == 0 || text[i] == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// Copies size bytes of valid UTF-8 into out (capacity bytes with the zero); false when they
// do not fit, out then holding the whole characters that do.
bool copy_utf8(const uint8_t* text, std::size_t size, char* out, std::size_t capacity) {
    if (size < capacity) {
        std::memcpy(out, text, size);
        out[size] = 0;
        return true;
    }
    std::size_t n = 0;
    while (n < size) {
        const std::size_t len = text[n] < 0x80 ? 1 : utf8_sequence(text + n, size - n);
        if (n + len > capacity - 1) {
            break;
        }
        n += len;
    }
    std::memcpy(out, text, n);
    out[n] = 0;
    return n == size;
}

// Code points of code page 437's bytes 0x80 to 0xFF.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The stored bytes in code page 437 as UTF-8 into out.
bool decode_cp437(const uint8_t* name, std::size_t size, char* out, std::size_t capacity) {
    std::size_t n = 0;
    bool whole = true;
    for (std::size_t i = 0; i < size; ++i) {
        char bytes[3];
        const std::size_t len =
            EncodeUtf8(name[i] < 0x80 ? char16_t{name[i]} : CP437_HIGH[name[i] - 0x80], bytes);
        if (n + len > capacity - 1) {
            whole = false;
            break;
        }
        std::memcpy(out + n, bytes, len);
        n += len;
    }
    out[n] = 0;
    return whole;
}

#ifdef _WIN32
// Stored bytes the OEM code page is asked to convert at most; the stub reads no longer
// names.
constexpr int OEM_NAME_LIMIT = 1024;

// The stored bytes in the OEM code page, through UTF-16, as UTF-8 into out.
bool decode_oem(const uint8_t* name, std::size_t size, char* out, std::size_t capacity) {
    out[0] = 0;
    if (size == 0) {
        return true;
    }
    if (size > OEM_NAME_LIMIT) {
        return false;
    }
    wchar_t wide[OEM_NAME_LIMIT];
    const int units = MultiByteToWideChar(CP_OEMCP, 0, reinterpret_cast<const char*>(name),
                                          static_cast<int>(size), wide, OEM_NAME_LIMIT);
    if (units <= 0) {
        return false;
    }
    char utf8[3 * OEM_NAME_LIMIT];
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, sizeof utf8, nullptr, nullptr);
    return n > 0 && copy_utf8(reinterpret_cast<const uint8_t*>(utf8), static_cast<std::size_t>(n),
                              out, capacity);
}
#endif

bool decode_dos_name(const uint8_t* name, std::size_t size, char* out, std::size_t capacity,
                     DosCodePage page) {
#ifdef _WIN32
    if (page == DosCodePage::SYSTEM_OEM) {
        return decode_oem(name, size, out, capacity);
    }
#else
    (void)page;
#endif
    return decode_cp437(name, size, out, capacity);
}

// UTF-16 units of length bytes of valid UTF-8: one per character, two for those beyond the
// basic plane (lead bytes 0xF0 to 0xF4).
std::size_t utf16_units(const char* text, std::size_t length) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) {
            units += b >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

// The longest path component a file system takes: 255 bytes (POSIX's NAME_MAX) or 255
// UTF-16 units (Windows').
constexpr std::size_t COMPONENT_LIMIT = 255;

}  // namespace

void find_unicode_path(const uint8_t* extra, std::size_t size, StoredName& name) {
    // Each sub-field: its id and data size (two bytes each), then the data; the Unicode Path
    // field's data begins with its version and the stored name's CRC-32.
    std::size_t at = 0;
    while (size - at >= 4) {
        const auto id = static_cast<uint16_t>(extra[at] | extra[at + 1] << 8);
        const auto length = static_cast<std::size_t>(extra[at + 2] | extra[at + 3] << 8);
        if (length > size - at - 4) {
            return;
        }
        const uint8_t* data = extra + at + 4;
        if (id == EXTRA_UNICODE_PATH && length >= 5 && data[0] == 1) {
            name.unicode = data + 5;
            name.unicode_size = length - 5;
            name.unicode_crc = u32_at(data + 1);
            return;
        }
        at += 4 + length;
    }
}

bool decode_member_name(const StoredName& name, char* out, std::size_t capacity, DosCodePage page) {
    std::size_t size = name.size;
    bool whole = true;
    const void* zero = size != 0 ? std::memchr(name.bytes, 0, size) : nullptr;
    if (zero != nullptr) {
        size = static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - name.bytes);
        whole = false;
    }
    const bool utf8 = is_utf8(name.bytes, size);
    const uint8_t* text = nullptr;
    std::size_t text_size = 0;
    if (utf8 && (name.flags & FLAG_UTF8) != 0) {
        text = name.bytes;
        text_size = size;
    } else if (whole && name.unicode != nullptr && is_utf8(name.unicode, name.unicode_size) &&
               stub_mark::Crc32(name.bytes, name.size) == name.unicode_crc) {
        text = name.unicode;
        text_size = name.unicode_size;
    } else if (utf8) {
        text = name.bytes;
        text_size = size;
    }
    if (text != nullptr) {
        return copy_utf8(text, text_size, out, capacity) && whole;
    }
    return decode_dos_name(name.bytes, size, out, capacity, page) && whole;
}

bool make_member_path(const char* name, char* out, std::size_t capacity, NameHost host) {
    const char* p = name;
    if (is_letter(p[0]) && p[1] == ':') {
        p += 2;
    }
    std::size_t n = 0;
    while (*p != 0) {
        while (is_separator(*p)) {
            ++p;
        }
        const char* start = p;
        while (*p != 0 && !is_separator(*p)) {
            ++p;
        }
        const auto length = static_cast<std::size_t>(p - start);
        // "." and "..", and every other component of dots and blanks only: Windows drops
        // trailing dots and blanks from a component, which turns ".. " into "..".
        if (length == 0 || IsDotsAndBlanksComponent(start, length)) {
            continue;
        }
        if (n + (n != 0 ? 1 : 0) + length > capacity - 1) {
            out[0] = 0;
            return false;
        }
        if (n != 0) {
            out[n++] = '\\';
        }
        for (std::size_t i = 0; i < length; ++i) {
            out[n++] = start[i] == ':' ? '_' : start[i];
        }
        // A device name or a character Windows refuses would send the data elsewhere.
        const std::size_t at = n - length;
        if (host == NameHost::WINDOWS && NeedsWindowsRename(out + at, length)) {
            // A component Windows takes has at most three UTF-8 bytes per UTF-16 unit.
            char renamed[3 * COMPONENT_LIMIT + 2];
            const std::size_t size =
                MakeWindowsComponent(out + at, length, renamed, sizeof renamed);
            // A component too long for the renaming is too long for Windows too; it keeps its
            // name here and is refused by its length.
            if (size != 0) {
                if (at + size > capacity - 1) {
                    out[0] = 0;
                    return false;
                }
                std::memcpy(out + at, renamed, size);
                n = at + size;
            }
        }
    }
    out[n] = 0;
    return true;
}

const char* member_path_refusal(const char* name, bool directory, NameHost host, char* path,
                                std::size_t capacity) {
    if (!make_member_path(name, path, capacity, host)) {
        return REASON_TOO_LONG;
    }
    if (path[0] == 0 && !directory) {
        return "nothing is left of its name without its drive, separators and dot components";
    }
    for (const char* p = path; *p != 0;) {
        const char* end = std::strchr(p, '\\');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (host == NameHost::WINDOWS && utf16_units(p, length) > COMPONENT_LIMIT) {
            return "a part of its name is longer than the 255 characters a file name may have";
        }
        if (host == NameHost::POSIX && length > COMPONENT_LIMIT) {
            return "a part of its name is longer than the 255 bytes a file name may have";
        }
        p += length + (end != nullptr ? 1 : 0);
    }
    return nullptr;
}
