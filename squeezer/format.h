// format.h - byte layout of the archive header and the member header.
//
// Both headers are packed little-endian records; they are converted field by
// field so that the layout does not depend on the compiler's struct packing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The archive header: 21 bytes at offset 0 of the archive stream.
constexpr int kArchiveHeaderSize = 21;
// The member header: 25 bytes, followed by the name and the stored data.
constexpr int kMemberHeaderSize = 25;
// Names are short strings; a header announcing a longer name is not a member.
constexpr int kMaxNameLength = 255;

// The first five bytes of every archive: "QVAR" and 0x1A.
constexpr std::array<std::uint8_t, 5> kArchiveSignature = {'Q', 'V', 'A', 'R', 0x1A};
// The only archive type there is: a multi-file archive.
constexpr std::uint8_t caMulti = 1;

struct TArchiveHeader {
    std::array<std::uint8_t, 5> Signature = kArchiveSignature;
    std::array<char, 3> MethodID = {};
    std::int32_t TotalSize = 0;  // sum of the members' ExpandedSize
    std::uint8_t ArchiveType = caMulti;
    std::int32_t Reserved = 0;
    std::int32_t LockFlag = 0;  // 1 when written with a positive key, else 0
};

struct TMemberHeader {
    std::uint16_t NameLength = 0;
    std::int32_t FileDate = 0;  // packed DOS date (high word) and time (low word)
    std::uint16_t FileAttr = 0;
    std::int32_t ExpandedSize = 0;
    std::int32_t StoredSize = 0;
    std::uint8_t MethodCode = 0;
    std::uint32_t Checksum = 0;  // byte sum of the expanded data, plus the key when locked
    std::int32_t LockValue = 0;  // > 0: locked
};

using TArchiveHeaderBytes = std::array<std::uint8_t, kArchiveHeaderSize>;
using TMemberHeaderBytes = std::array<std::uint8_t, kMemberHeaderSize>;

TArchiveHeader DecodeArchiveHeader(const TArchiveHeaderBytes& bytes);
TArchiveHeaderBytes EncodeArchiveHeader(const TArchiveHeader& header);
TMemberHeader DecodeMemberHeader(const TMemberHeaderBytes& bytes);
TMemberHeaderBytes EncodeMemberHeader(const TMemberHeader& header);

// The three-character method ID of a header as a string, and back.
std::string MethodIdString(const TArchiveHeader& header);
std::array<char, 3> MethodIdField(const std::string& id);
