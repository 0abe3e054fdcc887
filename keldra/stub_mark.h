// stub_mark.h - the mark by which mksfx knows a keldra stub of this project, and its format.
//
// The stub's program file carries one mark among its read-only data (stub_mark.cpp). mksfx
// finds it by its magic and takes it only when its check value matches, so that a program
// that merely holds the magic (mksfx itself, which compares against it) is not taken for a
// stub. The mark tells mksfx the format of the mark and what the stub can take that mksfx
// checks an archive against: the longest member name.
//
// The mark is 24 bytes:
//
//   0  12  the magic, kMagic
//   12  2  the format version, kFormatVersion (little-endian)
//   14  2  the longest stored member name, in bytes, that the stub takes whole, whatever the
//          name's encoding (little-endian)
//   16  2  the system the stub runs on, whose file names it writes: kSystemPosix or
//          kSystemWindows (little-endian)
//   18  2  zero
//   20  4  the ZIP CRC-32 of bytes 0 to 19 (little-endian)
//
// Stubs built before the system was marked carry format 1: 20 bytes, the first 16 as above
// and then the CRC-32 of those 16. Decode reads both.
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

using Mark = std::array<std::uint8_t, 24>;

constexpr std::size_t kMagicSize = 12;
constexpr std::array<std::uint8_t, kMagicSize> kMagic = {'K', 'e', 'l', 'd', 'r', 'a',
                                                         ' ', 's', 't', 'u', 'b', 0x1A};
// The format this header describes; a mark of a higher version is not understood.
constexpr std::uint16_t kFormatVersion = 2;
// The bytes of a mark of format 1, which stubs built before format 2 carry.
constexpr std::size_t kFormat1Size = 20;

// The systems of bytes 16 and 17 (the values of NameHost, keldra/names.h); a mark of
// format 1 names none.
constexpr std::uint16_t kSystemUnknown = 0;
constexpr std::uint16_t kSystemPosix = 1;
constexpr std::uint16_t kSystemWindows = 2;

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

// The mark of a stub for system that takes stored names of up to name_limit bytes.
constexpr Mark Make(std::uint16_t name_limit, std::uint16_t system) {
    Mark m{};
    for (std::size_t i = 0; i < kMagicSize; ++i)
        m[i] = kMagic[i];
    m[12] = static_cast<std::uint8_t>(kFormatVersion & 0xFF);
    m[13] = static_cast<std::uint8_t>(kFormatVersion >> 8);
    m[14] = static_cast<std::uint8_t>(name_limit & 0xFF);
    m[15] = static_cast<std::uint8_t>(name_limit >> 8);
    m[16] = static_cast<std::uint8_t>(system & 0xFF);
    m[17] = static_cast<std::uint8_t>(system >> 8);
    const std::uint32_t check = Crc32(m.data(), 20);
    for (std::size_t i = 0; i < 4; ++i)
        m[20 + i] = static_cast<std::uint8_t>(check >> (8 * i));
    return m;
}

// What a mark says.
struct Info {
    std::uint16_t format_version;
    std::uint16_t name_limit;
    std::uint16_t system;  // kSystemUnknown for a mark of format 1
};

// The mark in the size bytes at p: nullopt unless they begin with the magic and carry their
// check value, of format 1 or of the format 2 layout (which a later format is taken to keep,
// so that its version can be told).
constexpr std::optional<Info> Decode(const std::uint8_t* p, std::size_t size) {
    if (size < kFormat1Size)
        return std::nullopt;
    for (std::size_t i = 0; i < kMagicSize; ++i) {
        if (p[i] != kMagic[i])
            return std::nullopt;
    }
    const auto u16 = [p](std::size_t at) {
        return static_cast<std::uint16_t>(p[at] | p[at + 1] << 8);
    };
    const auto u32 = [p](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(p[at + i]) << (8 * i);
        return v;
    };
    const std::uint16_t version = u16(12);
    if (version == 1)
        return u32(16) == Crc32(p, 16) ? std::optional<Info>(Info{1, u16(14), kSystemUnknown})
                                       : std::nullopt;
    if (size < std::tuple_size_v<Mark> || u32(20) != Crc32(p, 20))
        return std::nullopt;
    return Info{version, u16(14), u16(16)};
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
