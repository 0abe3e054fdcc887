// format.cpp - packing and unpacking the little-endian archive and member headers.
#include "squeezer/format.h"

#include <algorithm>

namespace {

// Little-endian fields of width 1 to 4 bytes at an offset of a header image.
std::uint32_t Get(const std::uint8_t* bytes, int offset, int width) {
    // Starts at the highest byte so that each shift makes room for the next lower one: bytes 34 12
    // (hex) at width 2 give 0x12, then 0x1234.
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | bytes[offset + i];
    return v;
}

// Mirrors Get, low byte first. Bits of v beyond width bytes are dropped silently; the 2-byte
// fields here come from 16-bit members, so they lose nothing.
void Put(std::uint8_t* bytes, int offset, int width, std::uint32_t v) {
    for (int i = 0; i < width; ++i, v >>= 8)
        bytes[offset + i] = static_cast<std::uint8_t>(v & 0xFF);
}

// Keeps the bit pattern: FF FF FF FF comes out as -1, so a damaged size can be negative.
std::int32_t Signed(std::uint32_t v) {
    return static_cast<std::int32_t>(v);
}

std::uint32_t Unsigned(std::int32_t v) {
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// The fields lie back to back without alignment, 21 bytes up to the end of LockFlag, hence the
// explicit offsets. Nothing is validated here.
TArchiveHeader DecodeArchiveHeader(const TArchiveHeaderBytes& bytes) {
    const std::uint8_t* f = bytes.data();
    TArchiveHeader h;
    std::copy_n(bytes.begin(), 5, h.Signature.begin());
    std::copy_n(bytes.begin() + 5, 3, h.MethodID.begin());
    h.TotalSize = Signed(Get(f, 8, 4));
    h.ArchiveType = bytes[12];
    h.Reserved = Signed(Get(f, 13, 4));
    h.LockFlag = Signed(Get(f, 17, 4));
    return h;
}

// Offsets and widths must stay equal to those in DecodeArchiveHeader.
TArchiveHeaderBytes EncodeArchiveHeader(const TArchiveHeader& header) {
    TArchiveHeaderBytes bytes{};
    std::uint8_t* f = bytes.data();
    std::copy(header.Signature.begin(), header.Signature.end(), bytes.begin());
    std::copy(header.MethodID.begin(), header.MethodID.end(), bytes.begin() + 5);
    Put(f, 8, 4, Unsigned(header.TotalSize));
    bytes[12] = header.ArchiveType;
    Put(f, 13, 4, Unsigned(header.Reserved));
    Put(f, 17, 4, Unsigned(header.LockFlag));
    return bytes;
}

// Checksum alone among the 4-byte fields stays unsigned, matching the sum modulo 2^32 that
// RunCodec returns.
TMemberHeader DecodeMemberHeader(const TMemberHeaderBytes& bytes) {
    const std::uint8_t* f = bytes.data();
    TMemberHeader h;
    h.NameLength = static_cast<std::uint16_t>(Get(f, 0, 2));
    h.FileDate = Signed(Get(f, 2, 4));
    h.FileAttr = static_cast<std::uint16_t>(Get(f, 6, 2));
    h.ExpandedSize = Signed(Get(f, 8, 4));
    h.StoredSize = Signed(Get(f, 12, 4));
    h.MethodCode = bytes[16];
    h.Checksum = Get(f, 17, 4);
    h.LockValue = Signed(Get(f, 21, 4));
    return h;
}

TMemberHeaderBytes EncodeMemberHeader(const TMemberHeader& header) {
    TMemberHeaderBytes bytes{};
    std::uint8_t* f = bytes.data();
    Put(f, 0, 2, header.NameLength);
    Put(f, 2, 4, Unsigned(header.FileDate));
    Put(f, 6, 2, header.FileAttr);
    Put(f, 8, 4, Unsigned(header.ExpandedSize));
    Put(f, 12, 4, Unsigned(header.StoredSize));
    bytes[16] = header.MethodCode;
    Put(f, 17, 4, header.Checksum);
    Put(f, 21, 4, Unsigned(header.LockValue));
    return bytes;
}

// The field has no terminator, so its full length is taken, zero padding included.
std::string MethodIdString(const TArchiveHeader& header) {
    return std::string(header.MethodID.begin(), header.MethodID.end());
}

// Cuts a longer id to three characters and pads a shorter one with zeros: "AB" becomes 'A', 'B',
// 0, which MethodIdString gives back as three characters.
std::array<char, 3> MethodIdField(const std::string& id) {
    std::array<char, 3> field = {};
    std::copy_n(id.begin(), std::min<std::size_t>(id.size(), 3), field.begin());
    return field;
}
