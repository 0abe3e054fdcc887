// payload_test.cpp - the marker search, the payload header and the copy of the setup archive.
#include "primer/payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A stream of size bytes of filler with a marker at each given offset.
TMemoryStream FileWithMarkers(std::int64_t size, const std::vector<std::int64_t>& markers) {
    // Each offset must leave room for the whole marker within size, because the memcpy below is
    // not bounded.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 'x');
    for (std::int64_t at : markers)
        std::memcpy(bytes.data() + at, Marker, MarkerSize);
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), size);
    // The stream is handed back standing at its end. Tests append a header or further bytes to it
    // directly, and FindMarker has to move to the start offset by itself.
    return s;
}

// Shifts the unsigned form of value, so a negative length gives its two's complement bytes. 150000
// is 0x000249F0 and is stored as F0 49 02 00. The bytes at to at + 3 must exist already.
void PutLittleEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// A memory stream that takes no more than room bytes in all, as a full disk
// does: a write beyond stores what still fits.
class TFullStream : public TMemoryStream {
  public:
    explicit TFullStream(std::int64_t room) : room_(room) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        const std::int64_t fits = std::min(count, room_ - Size());
        return TMemoryStream::Write(buffer, std::max<std::int64_t>(fits, 0));
    }

  private:
    std::int64_t room_;
};

}  // namespace

TEST(Marker, IsTheFiveBytesVnL_Bang) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Marker), MarkerSize), "VnL_!");
}

// A full read brings 32000 bytes and tests the positions 0 to 31994 in it; the next read begins at
// S + 31995. The five bytes read twice let a marker across the border be seen whole: one at S +
// 31998 has two bytes in the first read but lies complete in the second. A marker that ends
// exactly with the file is not accepted, as no length bytes follow it.
TEST(FindMarker, FindsTheFirstMarkerAtOrAfterTheStartOffset) {
    constexpr std::int64_t S = ScanStartOffset;
    struct Case {
        const char* what;
        std::int64_t size;
        std::vector<std::int64_t> markers;
        std::int64_t found_at;  // -1: not found
    } cases[] = {
        {"exactly at the start offset", S + 100, {S}, S},
        {"one before the start offset is not found, not even in part", S + 100, {S - 1}, -1},
        {"one before the start offset, the next one is used", S + 100, {S - 1, S + 50}, S + 50},
        {"two markers: the lower one", S + 90000, {S + 40000, S + 10}, S + 10},
        {"none", S + 70000, {}, -1},
        {"straddling two reads, 2 bytes before the end of the first",
         S + 70000,
         {S + 31998},
         S + 31998},
        {"the last position the first read tests", S + 70000, {S + 31994}, S + 31994},
        {"the first position only the second read tests", S + 70000, {S + 31995}, S + 31995},
        {"straddling the second and third reads", S + 100000, {S + 63992}, S + 63992},
        {"a file of exactly the start offset", S, {S - 5}, -1},
        {"a file shorter than the start offset", 1000, {10}, -1},
        {"with only 4 bytes behind it", S + 20, {S + 11}, S + 11},
        {"with 1 byte behind it, inside a longer read", S + 1006, {S + 1000}, S + 1000},
        {"with 1 byte behind it, where the last read brings 6 bytes", S + 32001, {S + 31995}, -1},
        {"with 2 bytes behind it, where the last read brings 7 bytes",
         S + 32002,
         {S + 31995},
         S + 31995},
        {"in the last five bytes of the file", S + 1005, {S + 1000}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream file = FileWithMarkers(c.size, c.markers);
        // FindMarker gets a bare pointer and no size, so the buffer has to hold a full
        // CopyBufferSize bytes.
        std::vector<std::uint8_t> buffer(CopyBufferSize);
        // The value passed in does not set where the search begins: it is 0 here, and yet markers
        // below S are not found.
        std::int64_t scan_position = 0;
        const bool found = FindMarker(file, buffer.data(), scan_position);
        EXPECT_EQ(found, c.found_at >= 0);
        if (found) {
            EXPECT_EQ(scan_position, c.found_at + 1) << "one past the marker's first byte";
        }
    }
}

TEST(ReadPayloadHeader, DataStartOfTheExampleLayout) {
    // Marker at 200000, ArchiveLength 150000, DataLength 90000: the data
    // archive starts at 350013 and the file of 440013 bytes ends with it.
    std::vector<std::uint8_t> bytes(440013, 'x');
    std::memcpy(bytes.data() + 200000, Marker, MarkerSize);
    // The marker fills 200000 to 200004, so the two lengths stand at 200005 and 200009 and the
    // setup archive begins at 200013. Adding 150000 gives the data start, 350013.
    PutLittleEndian32(bytes, 200005, 150000);
    PutLittleEndian32(bytes, 200009, 90000);
    TMemoryStream file;
    file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    std::vector<std::uint8_t> buffer(CopyBufferSize);
    std::int64_t scan_position = 0;
    ASSERT_TRUE(FindMarker(file, buffer.data(), scan_position));
    // scan_position is 200001 here, one past the marker's first byte, and the reader has to skip
    // the other four marker bytes to reach the lengths.
    const TPayloadHeader header = ReadPayloadHeader(file, scan_position);
    EXPECT_EQ(header.ArchiveLength, 150000);
    EXPECT_EQ(header.DataLength, 90000);
    EXPECT_EQ(header.DataStart, 350013);
    EXPECT_EQ(file.Position(), 200013) << "the stream stands on the setup archive";
    EXPECT_EQ(header.DataStart + header.DataLength, 440013);
}

TEST(ReadPayloadHeader, LengthsCutByTheEndOfTheFileKeepZeroInTheMissingBytes) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> behind;  // bytes behind the marker
        std::int32_t archive_length;
        std::int32_t data_length;
    } cases[] = {
        {"4 bytes", {0x10, 0x27, 0x00, 0x00}, 10000, 0},
        {"6 bytes", {0x01, 0x00, 0x00, 0x00, 0x34, 0x12}, 1, 0x1234},
        {"2 bytes", {0xFF, 0x7F}, 0x7FFF, 0},
        {"negative lengths", {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}, -1, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream file = FileWithMarkers(ScanStartOffset + 5, {ScanStartOffset});
        file.WriteBuffer(c.behind.data(), static_cast<std::int64_t>(c.behind.size()));
        // The second argument is what FindMarker would report for a marker at ScanStartOffset.
        const TPayloadHeader header = ReadPayloadHeader(file, ScanStartOffset + 1);
        EXPECT_EQ(header.ArchiveLength, c.archive_length);
        EXPECT_EQ(header.DataLength, c.data_length);
        // DataStart counts from where the read of the lengths ended, which in these rows is the
        // end of the file. With 4 bytes behind the marker the size is ScanStartOffset + 9, so an
        // archive length of 10000 gives ScanStartOffset + 10009.
        EXPECT_EQ(header.DataStart, static_cast<std::int32_t>(file.Size()) + c.archive_length);
    }
}

TEST(EncodePayloadHeader, IsTheMarkerAndTwoLittleEndianLengths) {
    // 10000 is 0x2710, hence 10 27 00 00 in the expected bytes.
    const TPayloadHeaderBytes header = EncodePayloadHeader(10000, 0x12345678);
    const std::vector<std::uint8_t> expected = {'V',  'n',  'L',  '_',  '!',  0x10, 0x27,
                                                0x00, 0x00, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.end()), expected);
}

TEST(EncodePayloadHeader, RoundTripsThroughTheSearchAndTheHeaderReader) {
    struct Case {
        const char* what;
        std::int32_t archive_length;
        std::int32_t data_length;
    } cases[] = {
        {"empty archives", 0, 0},
        {"the example layout", 150000, 90000},
        {"the largest lengths", INT32_MAX, INT32_MAX},
        {"negative lengths", -1, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream file = FileWithMarkers(ScanStartOffset + 7, {});
        const TPayloadHeaderBytes header = EncodePayloadHeader(c.archive_length, c.data_length);
        file.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
        // These bytes stand behind the header so that a reader running past its 13 bytes shows in
        // the final position check.
        file.WriteBuffer("archives", 8);
        std::vector<std::uint8_t> buffer(CopyBufferSize);
        std::int64_t scan_position = 0;
        ASSERT_TRUE(FindMarker(file, buffer.data(), scan_position));
        EXPECT_EQ(scan_position, ScanStartOffset + 8);
        const TPayloadHeader read = ReadPayloadHeader(file, scan_position);
        EXPECT_EQ(read.ArchiveLength, c.archive_length);
        EXPECT_EQ(read.DataLength, c.data_length);
        EXPECT_EQ(file.Position(), ScanStartOffset + 7 + PayloadHeaderSize);
    }
}

// Reads are whole chunks even when less is wanted, and only the writes are cut to the length. For
// 70001 bytes three chunks are read, and of the third just 6001 bytes are written. The source can
// therefore end up beyond the setup archive, and its position then does not mark the start of the
// data archive.
TEST(CopySetupArchive, CopiesExactlyArchiveLengthBytesInWholeChunks) {
    constexpr std::int64_t kAvailable = 100000;  // bytes behind the header
    struct Case {
        const char* what;
        std::int32_t length;
        bool complete;
        std::int64_t copied;
        std::vector<std::int32_t> reads;
    } cases[] = {
        {"zero copies nothing", 0, true, 0, {}},
        {"below zero copies nothing", -7, true, 0, {}},
        {"one byte reads a whole chunk", 1, true, 1, {32000}},
        {"exactly one chunk", 32000, true, 32000, {32000}},
        {"not a multiple of the chunk", 70001, true, 70001, {32000, 32000, 32000}},
        {"the whole rest of the file", 100000, true, 100000, {32000, 32000, 32000, 4000}},
        {"longer than the file", 150000, false, 100000, {32000, 32000, 32000, 4000}},
    };
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(kAvailable));
    // i * 7 alone repeats after 256 bytes, and 32000 is a multiple of 256, so all full chunks
    // would look alike. The i / 256 term makes them differ, and a chunk copied twice or out of
    // order shows.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream file;
        file.WriteBuffer("head", 4);
        file.WriteBuffer(payload.data(), kAvailable);
        // The copy starts at the current position, so the four bytes of "head" must not turn up in
        // dest.
        file.SetPosition(4);
        TMemoryStream dest;
        std::vector<std::uint8_t> buffer(CopyBufferSize);
        std::vector<std::int32_t> reads;
        const bool complete = CopySetupArchive(file, dest, c.length, buffer.data(),
                                               [&](std::int32_t n) { reads.push_back(n); });
        EXPECT_EQ(complete, c.complete);
        EXPECT_EQ(reads, c.reads);
        // This has to stop the test on a mismatch: std::equal below walks payload for as many
        // bytes as dest holds.
        ASSERT_EQ(static_cast<std::int64_t>(dest.Bytes().size()), c.copied);
        EXPECT_TRUE(std::equal(dest.Bytes().begin(), dest.Bytes().end(), payload.begin()));
    }
}

// A copy whose writes stored less than asked was taken as a whole one.
TEST(CopySetupArchive, AWriteThatStoresLessRaisesOnceItsChunkWasCounted) {
    std::vector<std::uint8_t> payload(100000, 'p');
    TMemoryStream file;
    file.WriteBuffer(payload.data(), static_cast<std::int64_t>(payload.size()));
    file.SetPosition(0);
    TFullStream dest(40000);
    std::vector<std::uint8_t> buffer(CopyBufferSize);
    std::vector<std::int32_t> reads;
    EXPECT_THROW(CopySetupArchive(file, dest, 90000, buffer.data(),
                                  [&](std::int32_t n) { reads.push_back(n); }),
                 EWriteError);
    EXPECT_EQ(reads, (std::vector<std::int32_t>{32000, 32000})) << "the gauge saw both reads";
    EXPECT_EQ(dest.Size(), 40000);
}
