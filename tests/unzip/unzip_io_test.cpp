// unzip_io_test.cpp - the shared state: window blocks, stored members, bit reader end rules,
// back-references, CRC-32, the member checks and the input streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unzip/error_stub.h"
#include "tests/unzip/test_support.h"
#include "unzip/decoder.h"
#include "unzip/fatal_error.h"

namespace {

// An output sink that appends every block to the Bytes it is given.
std::size_t append_output(void* context, const uint8_t* data, std::size_t size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + size);
    return size;
}

Member stored(const Bytes& data) {
    return Member{0, 0, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size()),
                  zip_crc(data)};
}

TEST(StoredMember, WindowIsWrittenInWholeBlocksThenTheRest) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> writes;
    };
    constexpr std::size_t B = OUTPUT_BLOCK;
    const Case cases[] = {
        {0, {}},          {1, {1}},
        {B - 1, {B - 1}}, {B, {B}},  // written when the block fills; the flush then writes nothing
        {B + 1, {B, 1}},  {2 * B + 4464, {B, B, 4464}},
        {2 * B, {B, B}},  {5 * B + 7, {B, B, B, B, B, 7}},  // past the window's moves
    };
    for (const Case& c : cases) {
        for (const Source source : {Source::memory, Source::file}) {
            SCOPED_TRACE(std::to_string(c.size) + (source == Source::file ? " file" : " memory"));
            const Bytes data = random_bytes(c.size, static_cast<uint32_t>(c.size));
            const MemberRun run = run_member(stored(data), data, source);
            EXPECT_EQ(0, run.error);
            EXPECT_TRUE(run.supported);
            EXPECT_EQ(data, run.output);
            EXPECT_EQ(c.writes, run.writes);
            EXPECT_EQ(0, run.compressed_left);
        }
    }
}

TEST(StoredMember, EmptyMemberHasCrcZero) {
    const MemberRun run = run_member(Member{0, 0, 0, 0, 0}, Bytes{});
    EXPECT_EQ(0, run.error);
    EXPECT_TRUE(run.output.empty());
}

TEST(StoredMember, CrcMismatchIsReportedAfterTheWholeOutput) {
    const Bytes data = random_bytes(40000, 7);
    Member m = stored(data);
    m.crc32 ^= 1;
    const MemberRun run = run_member(m, data);
    EXPECT_EQ(ERR_CRC, run.error);
    EXPECT_EQ(data, run.output);
}

TEST(StoredMember, ArchiveEndingInsideTheDataIsAReadError) {
    const Bytes data = random_bytes(20000, 8);
    const Bytes cut(data.begin(), data.begin() + 19000);
    for (const Source source : {Source::memory, Source::file}) {
        SCOPED_TRACE(source == Source::file ? "file" : "memory");
        EXPECT_EQ(ERR_READ_ARCHIVE, run_member(stored(data), cut, source).error);
    }
}

// Regression: copy_raw ended a member cut short by the archive's end without flushing the
// window, so the last bytes that did arrive (here 3464 of them) never reached the file.
TEST(StoredMember, ArchiveEndingInsideTheDataOutputsWhatArrived) {
    const Bytes data = random_bytes(70000, 15);
    const Bytes cut(data.begin(), data.begin() + 69000);
    for (const Source source : {Source::memory, Source::file}) {
        SCOPED_TRACE(source == Source::file ? "file" : "memory");
        const MemberRun run = run_member(stored(data), cut, source);
        EXPECT_EQ(ERR_READ_ARCHIVE, run.error);
        EXPECT_EQ(cut, run.output);
    }
}

// Regression: the count of compressed bytes left was signed 32-bit, so a member claiming
// 2 GiB or more copied nothing and failed as "Data integrity error". Here the archive holds
// far less than claimed: what there is is copied, then the archive's end is the error.
TEST(StoredMember, SizeAboveTwoGigabytesIsReadAsSuch) {
    const Bytes data = random_bytes(100, 9);
    const MemberRun run = run_member(Member{0, 0, 0x80000000u, 0x80000000u, 0}, data);
    EXPECT_EQ(ERR_READ_ARCHIVE, run.error);
    EXPECT_EQ(data, run.output);
}

#ifdef __GLIBC__
// A read-only stream of `size` bytes: one block over and over.
struct RepeatedBlock {
    const Bytes* block;
    uint64_t size;
    uint64_t position;
};

ssize_t read_repeated(void* cookie, char* buffer, std::size_t n) {
    auto* s = static_cast<RepeatedBlock*>(cookie);
    std::size_t done = 0;
    while (done < n && s->position < s->size) {
        const std::size_t at = static_cast<std::size_t>(s->position % s->block->size());
        const std::size_t part = static_cast<std::size_t>(
            std::min<uint64_t>({n - done, s->block->size() - at, s->size - s->position}));
        std::memcpy(buffer + done, s->block->data() + at, part);
        done += part;
        s->position += part;
    }
    return static_cast<ssize_t>(done);
}

// A stored member past 2 GiB (one block past the signed 32-bit limit), in a valid archive
// that needs no ZIP64, decodes whole. The archive is made as it is read, and the output is
// only counted.
TEST(StoredMember, MemberPastTwoGigabytesIsCopiedWhole) {
    const Bytes block = random_bytes(65536, 14);
    constexpr uint32_t SIZE = (32768 + 1) * 65536u;
    // The CRC-32 of 2^15 blocks, doubled up, and of one more.
    const uLong one = crc32(0, block.data(), static_cast<uInt>(block.size()));
    uLong crc = one;
    z_off_t length = 65536;
    for (int i = 0; i < 15; ++i) {
        crc = crc32_combine(crc, crc, length);
        length *= 2;
    }
    const uLong all = crc32_combine(crc, one, 65536);
    RepeatedBlock source{&block, SIZE, 0};
    std::FILE* file = fopencookie(&source, "r", {read_repeated, nullptr, nullptr, nullptr});
    ASSERT_NE(file, nullptr);
    uint64_t written = 0;
    open_window();
    in_open_file(file);
    out_open_sink(
        [](void* context, const uint8_t*, std::size_t size) {
            *static_cast<uint64_t*>(context) += size;
            return size;
        },
        &written);
    int16_t code = 0;
    try {
        decode_member(0, 0, SIZE, SIZE, static_cast<uint32_t>(all));
    } catch (const FatalError& e) {
        code = e.code;
    }
    in_close();
    close_window();
    std::fclose(file);
    EXPECT_EQ(0, code);
    EXPECT_EQ(uint64_t{SIZE}, written);
}
#endif

TEST(Member, UnsupportedMethodReadsAndWritesNothing) {
    const Bytes data = random_bytes(64, 10);
    for (const uint16_t method :
         {uint16_t{7}, uint16_t{12}, uint16_t{10}, uint16_t{19}, uint16_t{99}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(method);
        const MemberRun run = run_member(Member{method, 0, 64, 64, 0}, data);
        EXPECT_EQ(0, run.error);
        EXPECT_FALSE(run.supported);
        EXPECT_TRUE(run.writes.empty());
    }
}

TEST(Member, FailedWriteIsReported) {
    const Bytes data = random_bytes(50000, 11);
    open_window();
    in_open_memory(data.data(), data.size());
    out_open_sink([](void*, const uint8_t*, std::size_t size) { return size - 1; }, nullptr);
    int16_t code = 0;
    try {
        decode_member(0, 0, 50000, 50000, zip_crc(data));
    } catch (const FatalError& e) {
        code = e.code;
    }
    close_window();
    EXPECT_EQ(ERR_WRITE_OUTPUT, code);
}

// Drives the bit reader directly: the member's data is `member` bytes of `archive`, and the
// archive goes on behind it.
class BitReader : public ::testing::Test {
  protected:
    void SetUp() override {
        open_window();
        out_open_sink(append_output, &written_);
    }
    void TearDown() override { close_window(); }

    void start(std::size_t member, int16_t allowance) {
        in_open_memory(archive_.data(), archive_.size());
        // Room for the byte each test writes.
        prepare_member(static_cast<uint32_t>(member), 1);
        unzip_io.overrun_allowance = allowance;
    }

    static int16_t error_of(uint16_t (*request)()) {
        try {
            request();
        } catch (const FatalError& e) {
            return e.code;
        }
        return 0;
    }

    const Bytes archive_ = {0xB5, 0x3C, 0x99, 0x42};
    Bytes written_;
};

TEST_F(BitReader, ReadsLowBitFirstAcrossBytes) {
    start(3, 2);
    EXPECT_EQ(0x5, get_bits(3));     // 0xB5 = 1011 0101
    EXPECT_EQ(0x16, get_bits(5));    // rest of 0xB5
    EXPECT_EQ(0x93C, get_bits(12));  // 0x3C, then low 4 bits of 0x99
    EXPECT_EQ(0x9, peek_bits(4));
    drop_bits(4);
    EXPECT_EQ(0, unzip_io.compressed_left);
}

TEST_F(BitReader, PositiveAllowanceAnswersTwiceWithEndMarkThenFails) {
    start(2, 2);
    put_byte('x');
    EXPECT_EQ(0x3CB5, get_bits(16));
    const uint8_t* const after_member = unzip_io.in.next;
    EXPECT_EQ(END_MARK, get_bits(1));
    EXPECT_EQ(END_MARK, peek_bits(9));
    EXPECT_EQ(after_member, unzip_io.in.next);  // nothing taken from behind the member
    EXPECT_EQ(ERR_DATA_INTEGRITY, error_of([] { return get_bits(1); }));
    EXPECT_EQ(Bytes{'x'}, written_);  // the output so far was written first
}

TEST_F(BitReader, NegativeAllowanceFillsWithZeroBitsTwiceThenFails) {
    start(1, -2);
    put_byte('y');
    EXPECT_EQ(0x35, get_bits(6));
    EXPECT_EQ(0x2, peek_bits(9));  // the two held bits, then zeros
    EXPECT_EQ(0x2, get_bits(9));   // a second request past the end
    EXPECT_EQ(ERR_DATA_INTEGRITY, error_of([] { return get_bits(4); }));
    EXPECT_EQ(Bytes{'y'}, written_);
}

TEST_F(BitReader, RawBytesBypassTheBitBuffer) {
    start(2, 2);
    EXPECT_EQ(0xB5, read_raw_byte());
    EXPECT_EQ(0x3C, read_raw_byte());
    EXPECT_EQ(END_MARK, read_raw_byte());
    EXPECT_EQ(0, unzip_io.compressed_left);
}

// A member's back-references before its first byte read zeros whatever the member before it
// left in the window: one short enough to leave the history alone, and ones long enough to
// move the window back.
TEST(Window, EveryMemberSeesZerosBeforeItsFirstByte) {
    Bytes written;
    open_window();
    out_open_sink(append_output, &written);
    in_open_memory(nullptr, 0);
    for (const std::size_t before :
         {0u, 100u, 98303u, 98304u, 98305u, 131071u, 131072u, 131073u, 300000u, 5u}) {
        SCOPED_TRACE(before);
        const Bytes earlier = random_bytes(before, static_cast<uint32_t>(before));
        prepare_member(0, static_cast<uint32_t>(before));
        put_bytes(earlier.data(), earlier.size());
        flush_window();
        written.clear();
        prepare_member(0, 32768 + 2);
        copy_match(32768, 32768);
        put_byte(1);
        copy_match(32768, 1);
        flush_window();
        Bytes expected(32768 + 2, 0);
        expected[32768] = 1;
        EXPECT_EQ(expected, written);
    }
    close_window();
}

// A member with Deflate64's history of 65536 bytes reads zeros that far back, also after
// members with the usual history, whose output starts where its history lies, and the other
// way round: every pair of histories, after members short and long enough to move the window.
TEST(Window, MembersOfEitherHistorySeeZerosBeforeTheirFirstByte) {
    Bytes written;
    open_window();
    out_open_sink(append_output, &written);
    in_open_memory(nullptr, 0);
    for (const uint32_t earlier_window : {WINDOW_SIZE, DEFLATE64_WINDOW_SIZE}) {
        for (const uint32_t window : {WINDOW_SIZE, DEFLATE64_WINDOW_SIZE}) {
            for (const std::size_t before : {100u, 65536u, 98305u, 131073u, 300000u}) {
                SCOPED_TRACE(std::to_string(earlier_window) + " then " + std::to_string(window) +
                             ", " + std::to_string(before) + " bytes before");
                const Bytes earlier = random_bytes(before, static_cast<uint32_t>(before));
                prepare_member(0, static_cast<uint32_t>(before), earlier_window);
                put_bytes(earlier.data(), earlier.size());
                flush_window();
                written.clear();
                prepare_member(0, window + 2, window);
                copy_match(window, window);
                put_byte(1);
                copy_match(window, 1);
                flush_window();
                Bytes expected(window + 2, 0);
                expected[window] = 1;
                EXPECT_EQ(expected, written);
            }
        }
    }
    close_window();
}

// Literals and back-references against a plain model of the output, with the window
// zero-filled before the first byte.
TEST(Window, BackReferencesMatchAPlainModel) {
    Rng rng(12);
    Bytes model;
    Bytes written;
    open_window();
    out_open_sink(append_output, &written);
    in_open_memory(nullptr, 0);
    // The output's length is not known ahead; any size it can reach will do.
    prepare_member(0, UINT32_MAX);
    while (model.size() < 300000) {
        const unsigned kind = rng.below(8);
        if (kind < 3) {
            const uint8_t b = rng.byte();
            put_byte(b);
            model.push_back(b);
            continue;
        }
        // Distances from 1 to the whole window, often short ones (overlapping copies).
        const unsigned distance = kind == 3
                                      ? 1 + rng.below(8)
                                      : (kind == 4 ? 32768 - rng.below(8) : 1 + rng.below(32768));
        const unsigned length = 1 + rng.below(400);
        copy_match(distance, length);
        for (unsigned i = 0; i < length; ++i) {
            model.push_back(model.size() >= distance ? model[model.size() - distance] : 0);
        }
    }
    flush_window();
    close_window();
    EXPECT_EQ(model, written);
}

TEST(Crc32, BlockAndByteUpdatesAgreeWithZlib) {
    for (const std::size_t size : {0, 1, 7, 8, 9, 63, 64, 1000, 65537}) {
        SCOPED_TRACE(size);
        const Bytes data = random_bytes(size, static_cast<uint32_t>(size));
        uint32_t by_byte = 0xFFFFFFFFu;
        for (const uint8_t b : data) {
            crc32_update(b, by_byte);
        }
        uint32_t by_block = 0xFFFFFFFFu;
        crc32_update_block(data.data(), data.size(), by_block);
        EXPECT_EQ(zip_crc(data), ~by_byte);
        EXPECT_EQ(zip_crc(data), ~by_block);
    }
}

// The operations the bound-ZIP walk uses, on both kinds of stream.
TEST(InStream, ReadsSkipsAndEndsAlike) {
    // Positions by the size of a file stream's buffer, so that the reads meet its edges.
    constexpr std::size_t N = IN_BUFFER_SIZE;
    const Bytes data = random_bytes(3 * N + 848, 13);
    const std::size_t first = N + 13620;         // in the second buffer's reach
    const std::size_t near_end = first + N - 2;  // two bytes before that buffer's end
    for (const Source source : {Source::memory, Source::file}) {
        SCOPED_TRACE(source == Source::file ? "file" : "memory");
        std::FILE* file = nullptr;
        if (source == Source::file) {
            file = std::tmpfile();
            std::fwrite(data.data(), 1, data.size(), file);
            std::rewind(file);
            in_open_file(file);
        } else {
            in_open_memory(data.data(), data.size());
        }
        uint8_t four[4];
        EXPECT_EQ(4u, in_read(four, 4));
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), Bytes(four, four + 4));
        in_skip(static_cast<uint32_t>(first - 4));  // past the first buffer of a file stream
        EXPECT_EQ(data[first], in_read_byte());
        // A file stream's buffer now holds first to first + N - 1: a look two bytes before its
        // end reaches across it, and takes nothing.
        in_skip(static_cast<uint32_t>(near_end - (first + 1)));
        uint8_t ahead[8];
        EXPECT_EQ(8u, in_peek(ahead, 8));
        const auto at = data.begin() + static_cast<std::ptrdiff_t>(near_end);
        EXPECT_EQ(Bytes(at, at + 8), Bytes(ahead, ahead + 8));
        EXPECT_EQ(data[near_end], in_read_byte());
        in_skip(static_cast<uint32_t>(data.size() - 5 - (near_end + 1)));
        EXPECT_EQ(5u, in_peek(ahead, 8)) << "all there is";
        EXPECT_FALSE(in_at_end());
        EXPECT_EQ(4u, in_read(four, 4));
        EXPECT_EQ(1u, in_read(four, 4));
        EXPECT_TRUE(in_at_end());
        EXPECT_EQ(-1, in_read_byte());
        EXPECT_EQ(0u, in_peek(ahead, 8));
        in_skip(100);
        EXPECT_TRUE(in_at_end());
        in_close();
        if (file != nullptr) {
            std::fclose(file);
        }
    }
}

// The walk's scan for record signatures: groups of four counted from where the scan starts,
// found where they lie in a file stream's buffer as well as across its refills, and the
// grouping started afresh behind each group found and what the walk then skips.
TEST(InStream, FindsGroupsOfFourAsAGroupedReadWould) {
    Bytes data = random_bytes(150003, 29);
    // Signatures on and off the grouping, around the ends of a file stream's first buffers and
    // in the partial group at the very end.
    for (const std::size_t at : {8u, 13u, 16382u, 16383u, 16384u, 16386u, 32767u, 50001u, 65534u,
                                 65535u, 65536u, 65538u, 131071u, 131073u, 150001u}) {
        data[at] = 'P';
        data[at + 1] = 'K';
    }
    for (const Source source : {Source::memory, Source::file}) {
        for (const std::size_t start : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message()
                         << (source == Source::file ? "file" : "memory") << ", from " << start);
            // What reading a group at a time finds: the offsets of the groups, and the skip
            // behind each one (its third byte modulo 7) as the walk skips a record.
            std::vector<std::size_t> expected;
            for (std::size_t i = start; i + 4 <= data.size(); i += 4) {
                if (data[i] == 'P' && data[i + 1] == 'K') {
                    expected.push_back(i);
                    i += data[i + 2] % 7;
                }
            }
            std::FILE* file = nullptr;
            if (source == Source::file) {
                file = std::tmpfile();
                std::fwrite(data.data(), 1, data.size(), file);
                std::rewind(file);
                in_open_file(file);
            } else {
                in_open_memory(data.data(), data.size());
            }
            in_skip(static_cast<uint32_t>(start));
            std::vector<std::size_t> found;
            std::size_t position = start;
            uint8_t group[4];
            uint64_t limit = UINT64_MAX;
            while (in_find_group('P', 'K', group, limit)) {
                // Whole groups from the last position on were passed over.
                while (position + 4 <= data.size() &&
                       std::memcmp(data.data() + position, group, 4) != 0) {
                    position += 4;
                }
                found.push_back(position);
                in_skip(group[2] % 7);
                position += 4 + group[2] % 7;
            }
            EXPECT_EQ(expected, found);
            EXPECT_TRUE(in_at_end());
            in_close();
            if (file != nullptr) {
                std::fclose(file);
            }
        }
    }
}

// The walk bounds its search so that no group reaches into a part of the file it must not
// read (a signed program's certificate table): a group that would end behind the limit is
// not looked at, and the stream stands where the limit left it.
TEST(InStream, FindsGroupsOnlyWithinItsLimit) {
    Bytes data(64, 0);
    for (const std::size_t at : {20u, 40u}) {
        data[at] = 'P';
        data[at + 1] = 'K';
        data[at + 2] = static_cast<uint8_t>(at);
    }
    in_open_memory(data.data(), data.size());
    uint8_t group[4];
    uint64_t limit = 22;
    EXPECT_FALSE(in_find_group('P', 'K', group, limit));
    EXPECT_EQ(limit, 2u);
    uint8_t next = 0;
    ASSERT_EQ(in_peek(&next, 1), 1u);
    EXPECT_EQ(next, 'P') << "standing at the group the limit cut";
    limit = 24;
    ASSERT_TRUE(in_find_group('P', 'K', group, limit));
    EXPECT_EQ(group[2], 20);
    EXPECT_EQ(limit, 20u);
    ASSERT_TRUE(in_find_group('P', 'K', group, limit));
    EXPECT_EQ(group[2], 40);
    EXPECT_EQ(limit, 0u);
    limit = UINT64_MAX;
    EXPECT_FALSE(in_find_group('P', 'K', group, limit));
    EXPECT_TRUE(in_at_end());
    in_close();
}

// The stand-in once handed a size of 0 to calloc unchanged, which a C library may answer with
// null (the stand-in then ended the run with ERR_NO_MEMORY), where the program's serves it as 1.
TEST(ErrorStub, AllocZeroedServesZeroBytesAsOneLikeTheProgram) {
    auto* first = static_cast<unsigned char*>(alloc_zeroed(0));
    auto* second = static_cast<unsigned char*>(alloc_zeroed(0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(0, first[0]);
    EXPECT_EQ(0, second[0]);
    std::free(first);
    std::free(second);
}

}  // namespace
