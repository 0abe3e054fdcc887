// stub_mark.h - the mark by which mksfx knows a keldra stub of this project, and its format.
//
// The stub's program file carries one mark among its read-only data (stub_mark.cpp). mksfx
// finds it by its magic and takes it only when its check value matches, so that a program
// that merely holds the magic (mksfx itself, which compares against it) is not taken for a
// stub. The mark tells mksfx the format of the mark and what the stub can take that mksfx
// checks an archive against: the longest member name.
//
// The mark is 20 bytes:
//
//   0  12  the magic, kMagic
//   12  2  the format version, kFormatVersion (little-endian)
//   14  2  the longest stored member name, in bytes, that the stub takes whole, whatever the
//          name's encoding (little-endian)
//   16  4  the ZIP CRC-32 of bytes 0 to 15 (little-endian)
//
// The stub finds its bound ZIP by reading itself in groups of four bytes, so none of its own
// groups may begin with a ZIP record signature. The mark's bytes cannot make one, wherever
// the linker places the mark and whatever bytes lie around it (SafeAnywhere).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace stub_mark {

using Mark = std::array<std::uint8_t, 20>;

constexpr std::size_t kMagicSize = 12;
constexpr std::array<std::uint8_t, kMagicSize> kMagic = {'K', 'e', 'l', 'd', 'r', 'a',
                                                         ' ', 's', 't', 'u', 'b', 0x1A};
// The format this header describes; a mark of a higher version is not understood.
constexpr std::uint16_t kFormatVersion = 1;

// The ZIP CRC-32 (reflected, polynomial 0xEDB88320) of size bytes, a bit at a time: enough
// for the mark and for member names.
constexpr std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

// The mark of a stub that takes stored names of up to name_limit bytes.
constexpr Mark Make(std::uint16_t name_limit) {
    Mark m{};
    for (std::size_t i = 0; i < kMagicSize; ++i)
        m[i] = kMagic[i];
    m[12] = static_cast<std::uint8_t>(kFormatVersion & 0xFF);
    m[13] = static_cast<std::uint8_t>(kFormatVersion >> 8);
    m[14] = static_cast<std::uint8_t>(name_limit & 0xFF);
    m[15] = static_cast<std::uint8_t>(name_limit >> 8);
    const std::uint32_t check = Crc32(m.data(), 16);
    for (std::size_t i = 0; i < 4; ++i)
        m[16 + i] = static_cast<std::uint8_t>(check >> (8 * i));
    return m;
}

// What a mark says.
struct Info {
    std::uint16_t format_version;
    std::uint16_t name_limit;
};

// The mark in the 20 bytes at p: nullopt unless they begin with the magic and carry their
// check value.
constexpr std::optional<Info> Decode(const std::uint8_t* p) {
    for (std::size_t i = 0; i < kMagicSize; ++i) {
        if (p[i] != kMagic[i])
            return std::nullopt;
    }
    std::uint32_t check = 0;
    for (std::size_t i = 0; i < 4; ++i)
        check |= static_cast<std::uint32_t>(p[16 + i]) << (8 * i);
    if (check != Crc32(p, 16))
        return std::nullopt;
    return Info{static_cast<std::uint16_t>(p[12] | p[13] << 8),
                static_cast<std::uint16_t>(p[14] | p[15] << 8)};
}

// True when no group of four bytes that overlaps the mark can be a ZIP record signature
// ("PK" followed by 3 4, 1 2 or 5 6), whatever the bytes outside the mark are.
constexpr bool SafeAnywhere(const Mark& m) {
    constexpr std::uint8_t kSignatures[3][4] = {
        {'P', 'K', 3, 4}, {'P', 'K', 1, 2}, {'P', 'K', 5, 6}};
    const int size = static_cast<int>(m.size());
    for (const auto& signature : kSignatures) {
        for (int start = -3; start < size; ++start) {
            bool possible = true;
            for (int k = 0; k < 4; ++k) {
                const int at = start + k;
                if (at >= 0 && at < size && m[static_cast<std::size_t>(at)] != signature[k])
                    possible = false;
            }
            if (possible)
                return false;
        }
    }
    return true;
}

}  // namespace stub_mark
