// codec_test.cpp - the codec driver, the LZH and RLE decoders and their encoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "squeezer/codec.h"
#include "squeezer/lzh_model.h"
#include "tests/squeezer/bytes.h"
#include "tests/squeezer/sample_data.h"

namespace {

// A memory stream that records the size of every read and write.
class RecordingStream : public TMemoryStream {
  public:
    // Notes the count asked for, not the count delivered, so a read at the end of the stream
    // leaves an entry too. The tests for buffer sizes and for an exhausted source depend on that.
    std::int64_t Read(void* buffer, std::int64_t count) override {
        reads.push_back(count);
        return TMemoryStream::Read(buffer, count);
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        writes.push_back(count);
        return TMemoryStream::Write(buffer, count);
    }
    std::vector<std::int64_t> reads;
    std::vector<std::int64_t> writes;
};

// A destination that takes one byte less than offered.
class ShortWriteStream : public TMemoryStream {
  public:
    // The returned count is one short of the request, which is the only sign of failure the caller
    // gets. A count of 0 is passed on as 0 so that it does not become -1.
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        return TMemoryStream::Write(buffer, count > 0 ? count - 1 : 0);
    }
};

// What one RunCodec call produced and where it left its source, gathered so that a test can check
// output, checksum and reading in one go.
struct Expanded {
    Bytes bytes;
    std::uint32_t checksum = 0;
    std::int64_t source_position = 0;  // where the source was left
    bool ran_dry = false;              // the decoder stopped for want of stored data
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
    // The stored size leaves out the three trailing bytes, so this count and not the end of the
    // source has to stop the decoder.
    out.checksum = RunCodec(dest, source, static_cast<std::int32_t>(stored.size()), expanded_size,
                            method, progress, &out.ran_dry);
    out.bytes = dest.Bytes();
    out.source_position = source.Position();
    return out;
}

struct DecodeCase {
    const char* name;
    std::uint8_t method;
    Bytes stored;
    // LZH stops at this size. RLE goes by the stored data alone, which is why its rows give 0 and
    // still expect output.
    std::int32_t expanded_size;
    Bytes expected;
    std::uint32_t checksum;
};

TEST(CodecDecode, KnownStreamsExpandToTheirBytes) {
    // An RLE count covers the whole run, including the byte already put out: 41 94 05 adds four
    // more of 41, and a count of 1 adds none. A count of 0 means the byte 0x94 itself. Before any
    // output the byte to repeat is 0, so 94 03 gives two zeros. The checksum is the plain sum of
    // the output: 5 * 0x41 + 0x42 is 0x187.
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
        EXPECT_FALSE(out.ran_dry);
        // The position is checked for the two known methods only; for an unknown one the test
        // fixes just the empty output and the zero checksum.
        if (c.method == kMethodLzh || c.method == kMethodRle) {
            EXPECT_EQ(out.source_position, static_cast<std::int64_t>(c.stored.size()));
        }
    }
}

TEST(CodecDecode, LzhWithSizeZeroReadsNothing) {
    TMemoryStream source = StreamOf({0xE6, 0x80});
    TMemoryStream dest;
    // Two stored bytes are on offer, but with nothing to expand LZH must finish before its first
    // refill, which the untouched source position proves.
    EXPECT_EQ(RunCodec(dest, source, 2, 0, kMethodLzh, {}), 0u);
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(dest.Size(), 0);
}

// Zero bits made up behind the stored data used to expand into the whole
// expanded size: no stored bytes and an expanded size of 100 MiB gave 100 MiB.
TEST(CodecDecode, LzhMakesNoOutputFromBitsBehindTheStoredData) {
    struct Case {
        const char* what;
        Bytes stored;
        std::int32_t expanded_size;
        Bytes expected;
    };
    // The code for A is longer than 8 bits, so E6 alone is no complete code and gives nothing.
    // With 80 behind it A comes out, and the zero bits left over in that byte yield no second one.
    // Each row asks for more output than its data can give, so each must report that it ran dry.
    const Case cases[] = {
        {"no stored data", {}, 100 << 20, {}},
        {"the first code cut short", {0xE6}, 5, {}},
        // The zero bits that fill up the last stored byte are the stream's own.
        {"a code, then only the last byte's filling", {0xE6, 0x80}, 5, {0x41}},
        {"abc, then nothing", {0xF6, 0xFB, 0xBD, 0xE0}, 1000, Text("abc")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Expanded out = Expand(c.stored, c.expanded_size, kMethodLzh);
        EXPECT_EQ(out.bytes, c.expected);
        EXPECT_TRUE(out.ran_dry);
        EXPECT_EQ(out.source_position, static_cast<std::int64_t>(c.stored.size()))
            << "nothing beyond the stored data is read";
    }
}

// The result of one encoder run. The stored bytes are kept beside the encoder's own account of
// them so that the two can be compared.
struct Stored {
    Bytes bytes;
    EncodeResult result;
    std::int64_t source_position = 0;
};

Stored Encode(std::uint8_t method, const Bytes& input, int effort = kLzhDefaultEffort) {
    Bytes source_bytes = input;
    // Two bytes that are not part of the input; an encoder that reads beyond the size it was given
    // shows in source_position.
    source_bytes.insert(source_bytes.end(), {0x01, 0x02});
    TMemoryStream source = StreamOf(source_bytes);
    TMemoryStream dest;
    const auto size = static_cast<std::int64_t>(input.size());
    Stored out;
    // effort matters to LZH only; RleEncode has no such setting.
    out.result = method == kMethodLzh ? LzhEncode(dest, source, size, LzhEncodeOptions{effort})
                                      : RleEncode(dest, source, size);
    out.bytes = dest.Bytes();
    out.source_position = source.Position();
    return out;
}

// Encodes input and expands the result again, checking both directions: sizes, checksums, content,
// and that each side leaves its source exactly behind the data it was given. Both checksums are
// compared with Sum over the plain bytes, so an error shared by encoder and decoder does not
// cancel out.
void ExpectRoundTrip(std::uint8_t method, const Bytes& input, int effort = kLzhDefaultEffort) {
    const Stored stored = Encode(method, input, effort);
    EXPECT_EQ(stored.source_position, static_cast<std::int64_t>(input.size()));
    EXPECT_EQ(stored.result.stored_size, static_cast<std::int64_t>(stored.bytes.size()));
    EXPECT_EQ(stored.result.checksum, Sum(input));
    const Expanded out = Expand(stored.bytes, static_cast<std::int32_t>(input.size()), method);
    EXPECT_FALSE(out.ran_dry);
    // The sizes are compared separately so that a failure prints both; the content check below
    // only prints its message.
    EXPECT_EQ(out.bytes.size(), input.size());
    EXPECT_TRUE(out.bytes == input) << "expanded bytes differ";
    EXPECT_EQ(out.checksum, Sum(input));
    // The decoder used exactly the stored data and left the source behind it.
    EXPECT_EQ(out.source_position, static_cast<std::int64_t>(stored.bytes.size()));
}

TEST(CodecEncode, KnownInputsGiveKnownStreams) {
    struct Case {
        const char* name;
        std::uint8_t method;
        Bytes input;
        Bytes stored;
    };
    Bytes a256(256, 0x41);
    // RLE packs runs of three or more, up to 255 at a time, and then starts afresh with a literal
    // byte. A run of 300 becomes 41 94 FF for 255 and 41 94 2D for the other 45. After 255 of 257
    // bytes two are left, too few for a run, so they stay literal. The escape byte is written as
    // 94 00 each time and is not gathered into runs.
    const Case cases[] = {
        {"lzh empty", kMethodLzh, {}, {}},
        {"lzh A", kMethodLzh, {0x41}, {0xE6, 0x80}},
        {"lzh abc", kMethodLzh, Text("abc"), {0xF6, 0xFB, 0xBD, 0xE0}},
        {"lzh ten spaces", kMethodLzh, Bytes(10, 0x20), {0x93, 0x00, 0x00}},
        {"lzh six x", kMethodLzh, Bytes(6, 0x78), {0x04, 0x8E, 0x00, 0x00}},
        {"rle empty", kMethodRle, {}, {}},
        {"rle run of five",
         kMethodRle,
         {0x41, 0x41, 0x41, 0x41, 0x41, 0x42},
         {0x41, 0x94, 0x05, 0x42}},
        {"rle run of two stays literal", kMethodRle, {0x41, 0x41}, {0x41, 0x41}},
        {"rle run of three", kMethodRle, {0x41, 0x41, 0x41}, {0x41, 0x94, 0x03}},
        {"rle escape byte always escaped",
         kMethodRle,
         {0x94, 0x94, 0x94},
         {0x94, 0x00, 0x94, 0x00, 0x94, 0x00}},
        {"rle run of 255", kMethodRle, Bytes(255, 0x41), {0x41, 0x94, 0xFF}},
        {"rle run of 256", kMethodRle, Bytes(256, 0x41), {0x41, 0x94, 0xFF, 0x41}},
        {"rle run of 257", kMethodRle, Bytes(257, 0x41), {0x41, 0x94, 0xFF, 0x41, 0x41}},
        {"rle run of 300", kMethodRle, Bytes(300, 0x41), {0x41, 0x94, 0xFF, 0x41, 0x94, 0x2D}},
        {"rle zero bytes", kMethodRle, Bytes(4, 0x00), {0x00, 0x94, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Stored stored = Encode(c.method, c.input);
        // Compares the exact bytes, which a round trip could not do: an encoder that packs
        // differently but correctly would pass there.
        EXPECT_EQ(stored.bytes, c.stored);
        EXPECT_EQ(stored.result.stored_size, static_cast<std::int64_t>(c.stored.size()));
        EXPECT_EQ(stored.result.checksum, Sum(c.input));
    }
}

TEST(CodecRoundTrip, BothMethodsRestoreEveryInput) {
    struct Case {
        const char* name;
        Bytes input;
    };
    // Joins text, random bytes, runs and spaces in one input, so the adaptive LZH model has to
    // follow changes in the data within a single stream.
    Bytes mixed = MakeText(600000, 3);
    const Bytes random_part = MakeRandom(300000, 11);
    const Bytes runs_part = MakeRuns();
    mixed.insert(mixed.end(), random_part.begin(), random_part.end());
    mixed.insert(mixed.end(), runs_part.begin(), runs_part.end());
    mixed.insert(mixed.end(), 200000, 0x20);
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x94}},
        {"text", MakeText(5000)},
        {"long runs", MakeRuns()},
        {"random", MakeRandom(70000)},
        // 1.5 million symbols and more: the tree is rebuilt many times.
        {"text of 300 KiB", MakeText(300 * 1024, 2)},
        {"random of 1 MiB", MakeRandom(1 << 20, 5)},
        {"mixed of more than 1 MiB", mixed},
        {"spaces only, matched against the initial ring", Bytes(70000, 0x20)},
        {"zero bytes that must not match the unwritten ring", Bytes(100, 0x00)},
    };
    for (const std::uint8_t method : {kMethodLzh, kMethodRle}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(method == kMethodLzh ? "lzh " : "rle ") + c.name);
            ExpectRoundTrip(method, c.input);
        }
    }
}

TEST(CodecRoundTrip, EveryLzhEffortRestoresTheInput) {
    Bytes input = MakeText(150000, 9);
    const Bytes runs = MakeRuns();
    const Bytes random = MakeRandom(20000, 4);
    input.insert(input.end(), runs.begin(), runs.end());
    input.insert(input.end(), random.begin(), random.end());
    // 0 and 10 lie outside the range and are taken as 1 and 9.
    for (int effort = 0; effort <= 10; ++effort) {
        SCOPED_TRACE("effort " + std::to_string(effort));
        // The decoder is not told the effort, so whatever the encoder chose at any level must be
        // readable in the same way.
        ExpectRoundTrip(kMethodLzh, input, effort);
    }
}

TEST(CodecEncode, LzhCompressesTextFarBetterThanRle) {
    const Bytes text = MakeText(200000);
    const std::int64_t rle = Encode(kMethodRle, text).result.stored_size;
    const std::int64_t fastest = Encode(kMethodLzh, text, 1).result.stored_size;
    const std::int64_t normal = Encode(kMethodLzh, text).result.stored_size;
    const std::int64_t best = Encode(kMethodLzh, text, 9).result.stored_size;
    // The text has no escape byte and no run of three, so RLE leaves it at 200000 bytes and LZH
    // has to get below 100000.
    EXPECT_LT(normal * 2, rle);
    // Equal sizes are allowed between the levels; more effort must merely not give a larger
    // result.
    EXPECT_LE(normal, fastest);
    EXPECT_LE(best, normal);
}

TEST(LzhModel, FirstRebuildHappensInTheUpdateOfSymbol32455) {
    lzh::Model model;
    EXPECT_EQ(model.RootWeight(), lzh::kSymbols);
    for (int n = 1; n <= 32454; ++n)
        model.Encode((n * 7) % lzh::kSymbols);
    EXPECT_EQ(model.RootWeight(), 0x8000);
    model.Encode(0);
    // The rebuild halved the counts (rounding up) before this symbol was added.
    EXPECT_LT(model.RootWeight(), 0x4000 + lzh::kSymbols);
    EXPECT_GT(model.RootWeight(), 0x4000);
}

TEST(CodecProgress, PercentOfTheStoredDataRead) {
    struct Case {
        std::int32_t done;
        std::int32_t total;
        std::int32_t percent;
    };
    // The percentage is cut, not rounded: 8192 of 20000 is 40.96 and gives 40, and 99999 of 100000
    // stays at 99, so 100 appears only when all is read. For the largest sizes done * 100 does not
    // fit into 32 bits, so the product needs a wider type or another way of calculation.
    const Case cases[] = {
        {8192, 20000, 40},     {16384, 20000, 81},    {20000, 20000, 100},
        {8192, 200000, 4},     {0, 100, 0},           {99999, 100000, 99},
        {100000, 100000, 100}, {100100, 100100, 100}, {2147483647, 2147483647, 100},
        {1, 2147483647, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
        EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent);
    }
}

TEST(CodecProgress, EachRefillReportsOnceAndStreamsSeeWholeBuffers) {
    struct Case {
        std::int32_t stored_size;
        std::vector<std::int32_t> first_percents;
        std::size_t reports;
    };
    // One report belongs to each refill of up to 8192 bytes. 200000 bytes take 24 full buffers,
    // 196608 bytes, and a 25th with the remaining 3392.
    const Case cases[] = {
        {20000, {40, 81, 100}, 3},
        {200000, {4, 8, 12}, 25},
        {8192, {100}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stored size " + std::to_string(c.stored_size));
        // Text holds no escape byte, so RLE stores it as it is.
        const Bytes text = MakeText(static_cast<std::size_t>(c.stored_size));
        RecordingStream source;
        source.WriteBuffer(text.data(), c.stored_size);
        source.SetPosition(0);
        // Drops anything recorded while the source was being filled, so that only the reads of
        // RunCodec are counted.
        source.reads.clear();
        RecordingStream dest;
        std::vector<std::int32_t> percents;
        // The event passes the percentage by reference. Leaving it unchanged lets the run go on;
        // storing -1 in it would end the input.
        const TShowProgressEvent progress([&](std::int32_t& p) { percents.push_back(p); });
        RunCodec(dest, source, c.stored_size, c.stored_size, kMethodRle, progress);

        // Must stop the test on a mismatch, because the next check takes a range from the front of
        // percents and back() needs an element.
        ASSERT_EQ(percents.size(), c.reports);
        EXPECT_EQ(
            std::vector<std::int32_t>(percents.begin(), percents.begin() + c.first_percents.size()),
            c.first_percents);
        EXPECT_EQ(percents.back(), 100);
        // Reads and writes of 8192 bytes, the last ones shorter; no read after
        // the stored size was reached.
        std::int64_t total = 0;
        for (std::size_t i = 0; i < source.reads.size(); ++i) {
            // For 20000 bytes the requests are 8192, 8192 and 3616. Asking for more at the end
            // would read into whatever follows the stored data.
            EXPECT_EQ(source.reads[i], std::min<std::int64_t>(8192, c.stored_size - total));
            total += source.reads[i];
        }
        EXPECT_EQ(total, c.stored_size);
        total = 0;
        for (std::size_t i = 0; i < dest.writes.size(); ++i) {
            EXPECT_EQ(dest.writes[i], std::min<std::int64_t>(8192, c.stored_size - total));
            total += dest.writes[i];
        }
        EXPECT_EQ(total, c.stored_size);
        EXPECT_TRUE(dest.Bytes() == text);
    }
}

TEST(CodecProgress, MinusOneEndsTheInput) {
    // Text holds no escape byte, so RLE stores it as it is; random data stays
    // large under LZH.
    const Bytes text = MakeText(100000);
    const Bytes random = MakeRandom(100000);
    const Bytes lzh = Encode(kMethodLzh, random).bytes;
    struct Case {
        const char* name;
        std::uint8_t method;
        Bytes stored;
        int answer_at;  // the report that answers -1, counted from 1
    };
    const Case cases[] = {
        {"rle at the first report", kMethodRle, text, 1},
        {"rle at the second report", kMethodRle, text, 2},
        {"lzh at the first report", kMethodLzh, lzh, 1},
        {"lzh at the second report", kMethodLzh, lzh, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With more than three buffers of stored data, input is still left after the second
        // report, so an early end can only come from the answer.
        ASSERT_GT(c.stored.size(), 3u * 8192u);
        int reports = 0;
        const TShowProgressEvent progress([&](std::int32_t& p) {
            if (++reports == c.answer_at)
                p = -1;
        });
        const Bytes& expected = c.method == kMethodRle ? text : random;
        const Expanded out =
            Expand(c.stored, static_cast<std::int32_t>(expected.size()), c.method, progress);
        // No report may follow the one that was answered with -1.
        EXPECT_EQ(reports, c.answer_at);
        // Only the refills before the answer were read from the source.
        EXPECT_EQ(out.source_position, 8192 * c.answer_at);
        if (c.method == kMethodRle) {
            // RLE ends with the input: what the earlier refills held, no more.
            const auto kept = static_cast<std::size_t>(8192 * (c.answer_at - 1));
            EXPECT_TRUE(out.bytes == Bytes(expected.begin(), expected.begin() + kept));
        } else {
            // LZH stops with the input too: what the earlier refills' codes
            // gave, a true beginning of the data, and the run says it ran dry.
            EXPECT_TRUE(out.ran_dry);
            // Guards the range below, which is taken from expected with the length of the output.
            ASSERT_LT(out.bytes.size(), expected.size());
            EXPECT_TRUE(out.bytes == Bytes(expected.begin(), expected.begin() + out.bytes.size()));
            if (c.answer_at == 1) {
                EXPECT_TRUE(out.bytes.empty());
            } else {
                // Random data hardly shrinks, so the one refill that was kept, 8192 stored bytes,
                // holds several thousand bytes of output. 4096 is a loose lower bound for it.
                EXPECT_GT(out.bytes.size(), 4096u);
            }
        }
    }
}

// The LZH decoder collects its output in blocks of its own: the destination still sees
// writes of 8192 bytes, the last one shorter, and none when nothing was expanded.
TEST(CodecDriver, LzhWritesWholeBlocksTheLastShorterAndNoneEmpty) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<std::int64_t> writes;
    };
    const Case cases[] = {
        {"text of 20000 bytes", MakeText(20000), {8192, 8192, 3616}},
        {"text of one block", MakeText(8192), {8192}},
        // Spaces come as matches of 60 bytes, so one runs across the end of the block.
        {"spaces across a block's end", Bytes(8200, 0x20), {8192, 8}},
        {"one byte", {0x41}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stored = Encode(kMethodLzh, c.input).bytes;
        TMemoryStream source = StreamOf(stored);
        RecordingStream dest;
        const std::uint32_t checksum =
            RunCodec(dest, source, static_cast<std::int32_t>(stored.size()),
                     static_cast<std::int32_t>(c.input.size()), kMethodLzh, {});
        EXPECT_EQ(dest.writes, c.writes);
        EXPECT_TRUE(dest.Bytes() == c.input);
        EXPECT_EQ(checksum, Sum(c.input));
    }
    TMemoryStream empty;
    RecordingStream dest;
    bool ran_dry = false;
    RunCodec(dest, empty, 0, 100, kMethodLzh, {}, &ran_dry);
    EXPECT_TRUE(ran_dry);
    EXPECT_TRUE(dest.writes.empty()) << "no stored data, no write";
}

TEST(CodecDriver, ShortWritesRaiseWriteError) {
    const Bytes small = MakeText(100);
    const Bytes large = MakeText(20000);
    struct Case {
        const char* name;
        std::uint8_t method;
        Bytes stored;
        std::int32_t expanded_size;
    };
    // 100 bytes do not fill an output buffer, so the only write is the one at the end of the run.
    // 20000 bytes fill the buffer of 8192 on the way, which tests the write in mid-run as well.
    const Case cases[] = {
        {"rle, only the last write", kMethodRle, small, 100},
        {"rle, a full buffer", kMethodRle, large, 20000},
        {"lzh, only the last write", kMethodLzh, Encode(kMethodLzh, small).bytes, 100},
        {"lzh, a full buffer", kMethodLzh, Encode(kMethodLzh, large).bytes, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream source = StreamOf(c.stored);
        ShortWriteStream dest;
        EXPECT_THROW(RunCodec(dest, source, static_cast<std::int32_t>(c.stored.size()),
                              c.expanded_size, c.method, {}),
                     EWriteError);
    }
}

TEST(CodecEncode, StreamErrorsRaise) {
    const Bytes text = MakeText(20000);
    for (const std::uint8_t method : {kMethodLzh, kMethodRle}) {
        SCOPED_TRACE(method == kMethodLzh ? "lzh" : "rle");
        {
            TMemoryStream source = StreamOf(text);
            ShortWriteStream dest;
            // Both encoders must notice that the destination took less than it was offered, just
            // as RunCodec does.
            EXPECT_THROW(method == kMethodLzh ? LzhEncode(dest, source, 20000)
                                              : RleEncode(dest, source, 20000),
                         EWriteError);
        }
        {
            TMemoryStream source = StreamOf(text);
            TMemoryStream dest;
            // The size is one byte more than the source holds. An encoder treats that as an error,
            // unlike the decoders, which end quietly when stored data is missing.
            EXPECT_THROW(method == kMethodLzh ? LzhEncode(dest, source, 20001)
                                              : RleEncode(dest, source, 20001),
                         EReadError);
        }
    }
}

TEST(CodecDriver, ExhaustedSourceIsNotAskedAgainForEveryByte) {
    // The header promises more stored data than the source holds.
    struct Case {
        const char* name;
        std::uint8_t method;
        std::int32_t stored_size;
        std::size_t reads;
    };
    // The first read brings the ten bytes and the second brings none, which must be remembered as
    // the end. Otherwise each further byte wanted, up to 50000 of them for LZH, would cost another
    // read. A negative stored size counts as no data, so the source is not read at all.
    const Case cases[] = {
        {"rle", kMethodRle, 100000, 2},
        {"lzh", kMethodLzh, 100000, 2},
        {"negative stored size", kMethodLzh, -5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream source;
        const Bytes some = MakeText(10);
        source.WriteBuffer(some.data(), 10);
        source.SetPosition(0);
        source.reads.clear();
        TMemoryStream dest;
        bool ran_dry = false;
        RunCodec(dest, source, c.stored_size, 50000, c.method, {}, &ran_dry);
        EXPECT_EQ(source.reads.size(), c.reads);
        if (c.method == kMethodLzh) {
            // Ten bytes of text hold a few codes; the rest of 50000 is not made up.
            EXPECT_TRUE(ran_dry);
            EXPECT_LT(dest.Size(), 600);
        } else {
            // RLE puts out the ten bytes that were there and ends without an error, although
            // 100000 were promised.
            EXPECT_TRUE(dest.Bytes() == some);
        }
    }
}

}  // namespace
