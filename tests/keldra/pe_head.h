// pe_head.h - the headers of a Windows program file, made byte by byte for the tests of what
// signing adds to a program (keldra/pe_image.h): keldra's walk and the tools' refusal of a
// signed stub.
#pragma once

#include <cstdint>
#include <string>

namespace pe_head {

// What the headers say. The defaults are those of a 32-bit program as MinGW links it.
struct Fields {
    bool pe32_plus = false;          // a 64-bit image's optional header
    std::uint32_t pe_offset = 0x80;  // where the DOS header says the PE header is
    std::uint32_t directories = 16;  // NumberOfRvaAndSizes
    std::uint32_t headers_size = 0x400;
    std::uint32_t certificate_offset = 0;  // the security directory (entry 4)
    std::uint32_t certificate_size = 0;
};

inline void Put(std::string& s, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// The DOS header, the PE signature, the file header and the optional header with its data
// directories; zeros elsewhere, and nothing that looks like a ZIP record.
inline std::string Make(const Fields& f) {
    const std::size_t optional_size = (f.pe32_plus ? 112 : 96) + 8 * std::size_t{f.directories};
    std::string s(f.pe_offset + 24 + optional_size, '\0');
    s[0] = 'M';
    s[1] = 'Z';
    Put(s, 0x3C, f.pe_offset, 4);
    s.replace(f.pe_offset, 4, std::string("PE\0\0", 4));
    Put(s, f.pe_offset + 4, 0x14C, 2);  // i386
    Put(s, f.pe_offset + 20, static_cast<std::uint32_t>(optional_size), 2);
    const std::size_t optional = f.pe_offset + 24;
    Put(s, optional, f.pe32_plus ? 0x20B : 0x10B, 2);
    Put(s, optional + 60, f.headers_size, 4);
    const std::size_t count = optional + (f.pe32_plus ? 108 : 92);
    Put(s, count, f.directories, 4);
    if (f.directories > 4) {
        Put(s, count + 4 + 32, f.certificate_offset, 4);
        Put(s, count + 4 + 36, f.certificate_size, 4);
    }
    s.resize((s.size() + 3) / 4 * 4, '\0');
    return s;
}

}  // namespace pe_head
