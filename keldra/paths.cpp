// paths.cpp - splitting paths and showing member names. Decoding names and making member
// paths is names.cpp's, which mksfx shares.
#include "keldra/paths.h"

#include <cstring>

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Copies n bytes of src into dst of size bytes (at least 1), cut to fit, and ends it.
void copy_part(char* dst, std::size_t size, const char* src, std::size_t n) {
    if (n > size - 1) {
        n = size - 1;
    }
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

void split_path(const char* path, char* drive, char* dir, char* base, char* ext, std::size_t size) {
    const char* p = path;
    if (is_letter(p[0]) && p[1] == ':') {
        copy_part(drive, 3, p, 2);
        p += 2;
    } else {
        drive[0] = 0;
    }
    const char* name = p;
    for (const char* q = p; *q != 0; ++q) {
        if (is_separator(*q)) {
            name = q + 1;
        }
    }
    copy_part(dir, size, p, static_cast<std::size_t>(name - p));
    const char* dot = std::strrchr(name, '.');
    const std::size_t name_length = std::strlen(name);
    const std::size_t base_length =
        dot != nullptr ? static_cast<std::size_t>(dot - name) : name_length;
    copy_part(base, size, name, base_length);
    copy_part(ext, size, name + base_length, name_length - base_length);
}

void make_shown_name(const char* name, char* out, std::size_t capacity) {
    copy_part(out, capacity, name, std::strlen(name));
#ifndef _WIN32
    for (char* p = out; *p != 0; ++p) {
        if (*p == '\\') {
            *p = '/';
        }
    }
#endif
}
