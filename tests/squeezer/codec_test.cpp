// codec_test.cpp - the codec driver, the LZH and RLE decoders and their encoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "squeezer/codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TMemoryStream StreamOf(const Bytes& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    return stream;
}

struct Expanded {
    Bytes bytes;
    std::uint32_t checksum = 0;
    std::int64_t source_position = 0;  // where the source was left
};

// Expands stored with RunCodec; the source holds trailing bytes behind the
// stored data so that a decoder reading too far shows.
Expanded Expand(const Bytes& stored, std::int32_t expanded_size, std::uint8_t method,
                const TShowProgressEvent& progress = {}) {
    Bytes source_bytes = stored;
    source_bytes.insert(source_bytes.end(), {0xA5, 0x5A, 0xFF});
    TMemoryStream source = StreamOf(source_bytes);
    TMemoryStream dest;
    Expanded out;
    out.checksum = RunCodec(dest, source, static_cast<std::int32_t>(stored.size()), expanded_size,
                            method, progress);
    out.bytes = dest.Bytes();
    out.source_position = source.Position();
    return out;
}

struct DecodeCase {
    const char* name;
    std::uint8_t method;
    Bytes stored;
    std::int32_t expanded_size;
    Bytes expected;
    std::uint32_t checksum;
};

TEST(CodecDecode, KnownStreamsExpandToTheirBytes) {
    const DecodeCase cases[] = {
        {"lzh empty", kMethodLzh, {}, 0, {}, 0},
        {"lzh A", kMethodLzh, {0xE6, 0x80}, 1, {0x41}, 0x41},
        {"lzh abc", kMethodLzh, {0xF6, 0xFB, 0xBD, 0xE0}, 3, Text("abc"), 0x126},
        {"lzh ten spaces from the initial ring",
         kMethodLzh,
         {0x93, 0x00, 0x00},
         10,
         Bytes(10, 0x20),
         320},
        {"lzh overlapping match", kMethodLzh, {0x04, 0x8E, 0x00, 0x00}, 6, Bytes(6, 0x78), 720},
        {"rle run",
         kMethodRle,
         {0x41, 0x94, 0x05, 0x42},
         0,
         {0x41, 0x41, 0x41, 0x41, 0x41, 0x42},
         0x187},
        {"rle escaped escape", kMethodRle, {0x94, 0x00}, 0, {0x94}, 0x94},
        {"rle run before any byte repeats zero", kMethodRle, {0x94, 0x03}, 0, {0x00, 0x00}, 0},
        {"rle count 1 adds nothing", kMethodRle, {0x41, 0x94, 0x01}, 0, {0x41}, 0x41},
        {"rle escape without count at the end", kMethodRle, {0x94}, 0, {0x94}, 0x94},
        {"rle run after an escape repeats the escape",
         kMethodRle,
         {0x94, 0x00, 0x94, 0x02},
         0,
         {0x94, 0x94},
         0x128},
        {"rle empty", kMethodRle, {}, 0, {}, 0},
        {"unknown method expands nothing", 7, {0x41, 0x42}, 2, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Expanded out = Expand(c.stored, c.expanded_size, c.method);
        EXPECT_EQ(out.bytes, c.expected);
        EXPECT_EQ(out.checksum, c.checksum);
        if (c.method == kMethodLzh || c.method == kMethodRle) {
            EXPECT_EQ(out.source_position, static_cast<std::int64_t>(c.stored.size()));
        }
    }
}

TEST(CodecDecode, LzhWithSizeZeroReadsNothing) {
    TMemoryStream source = StreamOf({0xE6, 0x80});
    TMemoryStream dest;
    EXPECT_EQ(RunCodec(dest, source, 2, 0, kMethodLzh, {}), 0u);
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(dest.Size(), 0);
}

TEST(CodecDecode, LzhPastTheStoredDataReadsZeroBits) {
    // A stream shorter than its codes still yields at least the full size from
    // zero bits (a last match is copied whole, so up to 59 bytes more), and
    // nothing beyond the stored data is read.
    const Expanded out = Expand({0xE6}, 5, kMethodLzh);
    EXPECT_GE(out.bytes.size(), 5u);
    EXPECT_LT(out.bytes.size(), 5u + 60u);
    EXPECT_EQ(out.source_position, 1);
}

}  // namespace
