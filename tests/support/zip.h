// zip.h - ZIP archives for tests: made byte by byte, read back through their central
// directory, and the CRC-32 and raw deflate that both take from zlib.
//
// Real archives (zip, Python's zipfile, 7z at test time, the legacy fixtures) are the first
// choice; make_zip is for the shapes no tool writes on request: headers that disagree, sizes
// that lie, data descriptors with and without their signature, names in any bytes. zlib,
// an implementation of its own, gives the reference CRC-32 and deflate streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bytes.h"

namespace test {

// CRC-32 as the ZIP format defines it.
std::uint32_t zip_crc(std::string_view data);
std::uint32_t zip_crc(const Bytes& data);

// Raw deflate (as ZIP stores it) of data, made by zlib with level and strategy (0 is zlib's
// Z_DEFAULT_STRATEGY).
std::string zlib_deflate(std::string_view data, int level = 6, int strategy = 0);
Bytes zlib_deflate(const Bytes& data, int level, int strategy);
// One piece of the data zlib_deflate compresses: its size, zlib level and strategy.
struct Piece {
    std::size_t size;
    int level;
    int strategy;
};
// Raw deflate of data in pieces, each with its own level and strategy (a piece after the
// first starts a new block).
Bytes zlib_deflate(const Bytes& data, const std::vector<Piece>& pieces);

// One member of an archive made by make_zip. Every header value is the data's unless given.
struct ZipMember {
    std::string name{};  // the stored name bytes, "/" as separator
    std::string data{};  // the uncompressed data
    // 0: stored; 8: deflated here (zlib_deflate); any other method stores payload as given.
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t dos_time = 12 << 11 | 34 << 5 | 28;           // 12:34:56
    std::uint16_t dos_date = (2003 - 1980) << 9 | 4 << 5 | 15;  // 2003-04-15
    std::optional<std::string> payload{};  // compressed bytes as stored, instead of the method's
    std::optional<std::uint32_t> crc32{};  // in both headers
    std::optional<std::uint32_t> packed_size{};  // in the local header
    std::optional<std::uint32_t> size{};
    std::optional<std::uint32_t> central_packed_size{};  // in the central header
    std::optional<std::uint32_t> central_size{};
    std::string extra{};                         // in the local and the central header
    std::optional<std::string> central_extra{};  // in the central header, when it differs
    bool descriptor = false;           // a data descriptor (CRC-32, sizes) follows the data
    bool descriptor_signature = true;  // the descriptor begins with "PK" 7 8
    // As an archive written to a pipe stores it: flags bit 3, zeros for the local header's
    // CRC-32 and sizes, and a descriptor with its signature behind the data.
    bool streamed = false;
    std::uint16_t version_needed = 20;
    std::uint16_t made_by = 20;             // version made by, the system in the high byte
    std::uint32_t external_attributes = 0;  // for Unix, st_mode in the high 16 bits
};

// A ZIP archive of members in order, with a central directory and an end record carrying
// comment (without either when central is false).
std::string make_zip(const std::vector<ZipMember>& members, const std::string& comment = "",
                     bool central = true);
// Writes to path prefix and then an archive of members that lie far apart: in front
// of each member but the first, gap bytes of zeros that are never written, so that a file
// system with sparse files keeps them off the disk. With a gap of 4 GiB the later members
// begin past 4 GiB: their directory entries give their offsets in ZIP64 fields, and a ZIP64
// end record and locator carry the directory's offset. The offsets do not count the prefix,
// as in a package. Each member's name, data, method and payload are used: a member is stored,
// or deflated here (method 8), or holds its payload as given.
void write_spread_zip(const std::string& path, const std::string& prefix,
                      const std::vector<ZipMember>& members, std::uint64_t gap);
// A Unicode Path extra field (0x7075, version 1) that gives name for the stored name stored.
std::string unicode_path_field(const std::string& stored, const std::string& name);

// The fields of a member's header that its data is decoded by.
struct MemberFields {
    std::uint16_t method;
    std::uint16_t flags;
    std::uint32_t packed_size;
    std::uint32_t size;
    std::uint32_t crc32;
};

// One member of an archive as its central directory entry gives it, with where its data is.
struct ZipEntry {
    std::string name;  // the stored name bytes
    MemberFields member;
    std::uint16_t dos_time;
    std::uint16_t dos_date;
    std::size_t data_offset;  // first byte of the compressed data; 0 without a local header
    bool local_matches;       // the local header gives the same method, flags, sizes and CRC
};

// The entries of a ZIP archive in central directory order, as far as they can be read; empty
// when it has no end record.
std::vector<ZipEntry> read_zip(std::string_view archive);
std::vector<ZipEntry> read_zip(const Bytes& archive);

}  // namespace test
