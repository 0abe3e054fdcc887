// pe_image.h - the parts of a Windows program file that signing adds or rewrites.
//
// Signing a Windows program (Authenticode, with signtool or osslsigncode) appends a
// certificate table to its file, on an 8-byte boundary, and names its file offset and size
// in entry 4 (the security directory) of the optional header's data directories; it also
// rewrites the header's checksum. The signature covers neither those two header fields nor
// the table, so after signing they may hold any bytes. keldra's walk over its own file
// therefore passes over a signed program's headers and its certificate table, and mksfx and
// mksetup refuse a stub that is signed already: the package is signed once it is complete,
// so that the table lies behind the payload.
//
// Read takes the file's first bytes: kHeadSize of them, or the whole file when it is
// shorter. Like stub_mark.h it serves the stub and the tools alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pe_image {

// How many of the file's first bytes Read looks at; a PE header that begins further on is
// not found.
constexpr std::size_t kHeadSize = 4096;

// What a PE program file's headers say about the parts that signing touches.
struct Layout {
    // SizeOfHeaders: the headers run from offset 0 to here.
    std::uint32_t headers_size;
    // The certificate table (entry 4 of the data directories): its file offset and size,
    // both 0 when the file carries none.
    std::uint32_t certificate_offset;
    std::uint32_t certificate_size;

    // True when the security directory names a certificate table: the file is signed.
    constexpr bool Signed() const { return certificate_offset != 0 || certificate_size != 0; }
};

namespace detail {

constexpr std::uint32_t U16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

constexpr std::uint32_t U32(const std::uint8_t* p) {
    return U16(p) | U16(p + 2) << 16;
}

// Offsets within the headers.
constexpr std::size_t kNewHeaderOffset = 0x3C;   // DOS header: where the PE header begins
constexpr std::size_t kOptionalHeader = 24;      // behind "PE\0\0" and the 20-byte file header
constexpr std::size_t kOptionalHeaderSize = 20;  // file header: SizeOfOptionalHeader
constexpr std::size_t kSizeOfHeaders = 60;       // optional header, PE32 and PE32+ alike
constexpr std::uint32_t kMagicPe32 = 0x10B;      // optional header magic of a 32-bit image
constexpr std::uint32_t kMagicPe32Plus = 0x20B;  // and of a 64-bit image
constexpr std::uint32_t kSecurityDirectory = 4;  // the data directory of the certificate table
constexpr std::size_t kDirectoryEntrySize = 8;   // its offset and size

}  // namespace detail

// The layout of the PE program file whose first size bytes are at head; nullopt unless they
// hold the DOS header, the PE signature and an optional header with at least five data
// directories.
constexpr std::optional<Layout> Read(const std::uint8_t* head, std::size_t size) {
    using namespace detail;
    if (size < kNewHeaderOffset + 4 || head[0] != 'M' || head[1] != 'Z')
        return std::nullopt;
    const std::size_t pe = U32(head + kNewHeaderOffset);
    if (pe > size || size - pe < kOptionalHeader + 2 || head[pe] != 'P' || head[pe + 1] != 'E' ||
        head[pe + 2] != 0 || head[pe + 3] != 0)
        return std::nullopt;
    const std::size_t optional = pe + kOptionalHeader;
    const std::uint32_t magic = U16(head + optional);
    // Where the count of data directories and the directories themselves lie.
    std::size_t count_at = 0;
    if (magic == kMagicPe32)
        count_at = 92;
    else if (magic == kMagicPe32Plus)
        count_at = 108;
    else
        return std::nullopt;
    const std::size_t directories = count_at + 4;
    const std::size_t needed = directories + (kSecurityDirectory + 1) * kDirectoryEntrySize;
    if (size - optional < needed || U16(head + pe + kOptionalHeaderSize) < needed ||
        U32(head + optional + count_at) <= kSecurityDirectory)
        return std::nullopt;
    const std::uint8_t* entry =
        head + optional + directories + kSecurityDirectory * kDirectoryEntrySize;
    return Layout{U32(head + optional + kSizeOfHeaders), U32(entry), U32(entry + 4)};
}

}  // namespace pe_image
