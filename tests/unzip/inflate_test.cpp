// inflate_test.cpp - deflate streams made by zlib, and hand-made blocks for the edge cases.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>

#include "tests/support/files.h"
#include "tests/unzip/test_support.h"
#include "unzip/decoder.h"
#include "unzip/fatal_error.h"
#include "unzip/inflate.h"

namespace {

Bytes to_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Member deflated(const Bytes& stream, const Bytes& data) {
    return Member{8, 0, static_cast<uint32_t>(stream.size()), static_cast<uint32_t>(data.size()),
                  zip_crc(data)};
}

Bytes text_corpus() {
    return test::read_bytes(fixture_dir() + "/MANIFEST.md");
}

Bytes binary_corpus() {
    const Bytes zip = test::read_bytes(fixture_dir() + "/la-implode-pkzip110.zip");
    const Bytes exe = test::read_bytes(fixture_dir() + "/d2-pkz110-shrink.zip");
    Bytes b = zip;
    b.insert(b.end(), exe.begin(), exe.end());
    return b;
}

// Random blocks repeated from just under 32 KiB back, so that matches reach the window's far
// end and cross its wrap.
Bytes long_distance_corpus() {
    Rng rng(21);
    Bytes b = random_bytes(40000, 22);
    while (b.size() < 300000) {
        const std::size_t distance = 32000 + rng.below(500);
        for (int i = 0; i < 3000; ++i) {
            b.push_back(b[b.size() - distance]);
        }
        for (int i = 0; i < 40; ++i) {
            b.push_back(rng.byte());
        }
    }
    return b;
}

TEST(InflateZlib, EveryLevelAndStrategyDecodes) {
    struct Corpus {
        const char* name;
        Bytes data;
    };
    const Corpus corpora[] = {
        {"text", text_corpus()}, {"binary", binary_corpus()}, {"long", long_distance_corpus()}};
    struct Mode {
        int level;
        int strategy;
    };
    const Mode modes[] = {{0, Z_DEFAULT_STRATEGY},
                          {1, Z_DEFAULT_STRATEGY},
                          {6, Z_DEFAULT_STRATEGY},
                          {9, Z_DEFAULT_STRATEGY},
                          {6, Z_FILTERED},
                          {6, Z_HUFFMAN_ONLY},
                          {6, Z_RLE},
                          {6, Z_FIXED},
                          {9, Z_FIXED}};
    for (const Corpus& corpus : corpora) {
        ASSERT_GT(corpus.data.size(), 65536u);
        for (const Mode& mode : modes) {
            const Bytes stream = zlib_deflate(corpus.data, mode.level, mode.strategy);
            for (const Source source : {Source::memory, Source::file}) {
                SCOPED_TRACE(std::string(corpus.name) + " level " + std::to_string(mode.level) +
                             " strategy " + std::to_string(mode.strategy) +
                             (source == Source::file ? " file" : " memory"));
                const MemberRun run = run_member(deflated(stream, corpus.data), stream, source);
                EXPECT_EQ(0, run.error);
                EXPECT_TRUE(run.output == corpus.data);
            }
        }
    }
}

TEST(InflateZlib, SmallSizesAroundTheWindowDecode) {
    const Bytes text = text_corpus();
    for (const std::size_t size : {0, 1, 2, 3, 257, 32767, 32768, 32769, 65536}) {
        SCOPED_TRACE(size);
        const Bytes data(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
        const Bytes stream = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
        const MemberRun run = run_member(deflated(stream, data), stream);
        EXPECT_EQ(0, run.error);
        EXPECT_TRUE(run.output == data);
    }
}

// Dynamic, stored, empty stored (the sync flushes) and fixed blocks in one member, including
// a stored block straight after a dynamic one.
TEST(InflateZlib, MixedBlockKindsDecode) {
    const Bytes data = text_corpus();
    const Bytes stream = zlib_deflate(data, {{20000, 6, Z_DEFAULT_STRATEGY},
                                             {20000, 0, Z_DEFAULT_STRATEGY},
                                             {20000, 6, Z_FIXED},
                                             {20000, 9, Z_DEFAULT_STRATEGY},
                                             {data.size(), 0, Z_DEFAULT_STRATEGY}});
    for (const Source source : {Source::memory, Source::file}) {
        const MemberRun run = run_member(deflated(stream, data), stream, source);
        EXPECT_EQ(0, run.error);
        EXPECT_TRUE(run.output == data);
    }
}

TEST(InflateZlib, TruncatedStreamsFail) {
    const Bytes text = text_corpus();
    const Bytes data(text.begin(), text.begin() + 50000);
    for (const int level : {0, 6}) {
        const Bytes stream = zlib_deflate(data, level, Z_DEFAULT_STRATEGY);
        for (std::size_t cut = 0; cut < stream.size(); cut += 1 + cut / 3) {
            SCOPED_TRACE("level " + std::to_string(level) + " cut " + std::to_string(cut));
            Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
            Member m = deflated(part, data);
            const MemberRun run = run_member(m, part);
            EXPECT_TRUE(run.error == ERR_DATA_INTEGRITY || run.error == ERR_CRC) << run.error;
        }
    }
}

TEST(InflateZlib, BytesLeftOverAfterTheLastBlockFail) {
    const Bytes data = to_bytes("left over after the final block, left over");
    Bytes stream = zlib_deflate(data, 6, Z_DEFAULT_STRATEGY);
    stream.push_back(0);
    stream.push_back(0);
    const MemberRun run = run_member(deflated(stream, data), stream);
    EXPECT_EQ(ERR_DATA_INTEGRITY, run.error);
    EXPECT_EQ(data, run.output);
}

// Hand-made blocks ---------------------------------------------------------------------------

// Canonical Huffman codes of RFC 1951 for the given lengths.
std::vector<uint32_t> canonical_codes(const std::vector<uint16_t>& lengths) {
    unsigned count[16] = {};
    for (const uint16_t l : lengths) {
        ++count[l];
    }
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (unsigned bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) {
            codes[s] = next[lengths[s]]++;
        }
    }
    return codes;
}

// A code-length symbol with its repeat count's extra bits.
struct LengthSymbol {
    unsigned symbol;
    unsigned extra;
};

// Writes the header of a dynamic block. The code-length code gives all 19 symbols 5 bits, so
// symbol s is written as s in five bits. The lengths are sent as `sequence` when given, else
// one symbol per length.
struct DynamicBlock {
    std::vector<uint16_t> lit;
    std::vector<uint16_t> dist;
    std::vector<LengthSymbol> sequence;

    void write_header(BitWriter& w, bool last) const {
        w.put(last ? 1 : 0, 1);
        w.put(2, 2);
        w.put(static_cast<uint32_t>(lit.size() - 257), 5);
        w.put(static_cast<uint32_t>(dist.size() - 1), 5);
        w.put(15, 4);
        for (int i = 0; i < 19; ++i) {
            w.put(5, 3);
        }
        std::vector<LengthSymbol> seq = sequence;
        if (seq.empty()) {
            for (const uint16_t l : lit) {
                seq.push_back({l, 0});
            }
            for (const uint16_t l : dist) {
                seq.push_back({l, 0});
            }
        }
        for (const LengthSymbol& s : seq) {
            w.put_code(s.symbol, 5);
            if (s.symbol == 16) {
                w.put(s.extra, 2);
            } else if (s.symbol == 17) {
                w.put(s.extra, 3);
            } else if (s.symbol == 18) {
                w.put(s.extra, 7);
            }
        }
    }
    void literal(BitWriter& w, unsigned symbol) const {
        w.put_code(canonical_codes(lit)[symbol], lit[symbol]);
    }
    void distance(BitWriter& w, unsigned symbol) const {
        w.put_code(canonical_codes(dist)[symbol], dist[symbol]);
    }
};

// Lengths of an alphabet of n symbols, zero except for the pairs given.
std::vector<uint16_t> lengths_of(std::size_t n,
                                 std::initializer_list<std::pair<unsigned, uint16_t>> set) {
    std::vector<uint16_t> l(n, 0);
    for (const auto& [symbol, length] : set) {
        l[symbol] = length;
    }
    return l;
}

// Fixed-block codes.
void fixed_literal(BitWriter& w, unsigned symbol) {
    if (symbol < 144) {
        w.put_code(0x30 + symbol, 8);
    } else if (symbol < 256) {
        w.put_code(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
        w.put_code(symbol - 256, 7);
    } else {
        w.put_code(0xC0 + symbol - 280, 8);
    }
}

void stored_block(BitWriter& w, bool last, const Bytes& data, uint16_t nlen) {
    w.put(last ? 1 : 0, 1);
    w.put(0, 2);
    w.align();
    w.put(static_cast<uint32_t>(data.size()), 16);
    w.put(nlen, 16);
    for (const uint8_t b : data) {
        w.put_byte(b);
    }
}

// A dynamic block whose literals 'a' and 'b' and end of block have short codes, one length
// symbol (257: length 3), and the distance lengths given.
DynamicBlock small_block(std::vector<uint16_t> dist) {
    return DynamicBlock{
        lengths_of(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}}), std::move(dist), {}};
}

struct HandCase {
    const char* name;
    std::function<Bytes()> stream;
    uint16_t flags;
    std::string output;  // expected output, or what must have been written before the error
    bool fails;          // the member must end with ERR_DATA_INTEGRITY or ERR_CRC
    int16_t error;       // a specific error the member must end with (0: none)
};

const HandCase HAND_CASES[] = {
    {"stored block of length 0 is skipped",
     [] {
         BitWriter w;
         stored_block(w, false, {}, 0xFFFF);
         w.put(1, 1);
         w.put(1, 2);
         fixed_literal(w, 'A');
         fixed_literal(w, 256);
         return w.bytes();
     },
     0, "A", false, 0},
    {"stored block NLEN is not compared",
     [] {
         BitWriter w;
         stored_block(w, true, to_bytes("abc"), 0x1234);
         return w.bytes();
     },
     0, "abc", false, 0},
    {"stored block longer than the data left fails",
     [] {
         BitWriter w;
         stored_block(w, true, to_bytes("abc"), 0xFFFC);
         Bytes b = w.bytes();
         b[1] = 200;  // LEN = 200 with 3 bytes of data
         return b;
     },
     0, "", false, ERR_DATA_INTEGRITY},
    {"stored block after bits already held",
     [] {
         BitWriter w;
         w.put(0, 1);
         w.put(1, 2);
         fixed_literal(w, 'x');
         fixed_literal(w, 256);
         stored_block(w, true, to_bytes("0123456789"), 0xFFF5);
         return w.bytes();
     },
     0, "x0123456789", false, 0},
    {"single one-bit distance code decodes",
     [] {
         const DynamicBlock d = small_block({1});
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'a');
         d.literal(w, 'b');
         d.literal(w, 257);
         d.distance(w, 0);
         d.literal(w, 256);
         return w.bytes();
     },
     0, "abbbb", false, 0},
    {"the unassigned one-bit distance code fails",
     [] {
         const DynamicBlock d = small_block({1});
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'a');
         d.literal(w, 257);
         w.put(1, 1);
         d.literal(w, 256);
         return w.bytes();
     },
     0, "a", true, 0},
    {"incomplete distance code with lengths 1 and 15 decodes",
     [] {
         const DynamicBlock d = small_block({1, 15});
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'a');
         d.literal(w, 'b');
         d.literal(w, 257);
         d.distance(w, 1);  // distance 2
         d.literal(w, 257);
         d.distance(w, 0);  // distance 1
         d.literal(w, 256);
         return w.bytes();
     },
     0, "ababaaaa", false, 0},
    {"match without distance codes fails",
     [] {
         const DynamicBlock d = small_block({0});
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'b');
         d.literal(w, 257);
         d.literal(w, 256);
         return w.bytes();
     },
     0, "b", true, 0},
    {"literals without distance codes decode",
     [] {
         const DynamicBlock d = small_block({0});
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'b');
         d.literal(w, 'a');
         d.literal(w, 256);
         return w.bytes();
     },
     0, "ba", false, 0},
    {"repeat ending exactly at nl + nd is accepted; a leading 16 repeats 0",
     [] {
         DynamicBlock d{lengths_of(257, {{'a', 1}, {256, 1}}), {0, 0, 0}, {}};
         // 3 zeros by a leading 16, 94 more by 18 (to 'a'), 'a', 138 + 20 zeros, EOB, then
         // the three distance lengths by one 17 that ends exactly at 260.
         d.sequence = {{16, 0}, {18, 83}, {1, 0}, {18, 127}, {18, 9}, {1, 0}, {17, 0}};
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'a');
         d.literal(w, 'a');
         d.literal(w, 256);
         return w.bytes();
     },
     0, "aa", false, 0},
    {"repeat reaching one past nl + nd fails",
     [] {
         DynamicBlock d{lengths_of(257, {{'a', 1}, {256, 1}}), {0, 0, 0}, {}};
         d.sequence = {{16, 0}, {18, 83}, {1, 0}, {18, 127}, {18, 9}, {1, 0}, {17, 1}};
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'a');
         d.literal(w, 256);
         return w.bytes();
     },
     0, "", true, 0},
    {"largest header counts (288 + 32 lengths) decode",
     [] {
         std::vector<uint16_t> lit(288, 9);
         std::vector<uint16_t> dist(32, 5);
         const DynamicBlock d{lit, dist, {}};
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'z');
         d.literal(w, 258);  // length 4
         d.distance(w, 0);
         d.literal(w, 256);
         return w.bytes();
     },
     0, "zzzzz", false, 0},
    {"literal/length symbol 287 fails",
     [] {
         const DynamicBlock d{std::vector<uint16_t>(288, 9), {1}, {}};
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'z');
         d.literal(w, 287);
         d.literal(w, 256);
         return w.bytes();
     },
     0, "z", true, 0},
    {"distance symbol 31 of a dynamic block fails",
     [] {
         const DynamicBlock d{
             lengths_of(258, {{'q', 2}, {256, 2}, {257, 1}}), std::vector<uint16_t>(32, 5), {}};
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'q');
         d.literal(w, 257);
         d.distance(w, 31);
         d.literal(w, 256);
         return w.bytes();
     },
     0, "q", true, 0},
    {"over-subscribed literal/length code fails",
     [] {
         const DynamicBlock d{lengths_of(258, {{'a', 1}, {'b', 1}, {256, 1}}), {1}, {}};
         BitWriter w;
         d.write_header(w, true);
         d.literal(w, 'a');
         d.literal(w, 256);
         return w.bytes();
     },
     0, "", true, 0},
    {"unassigned code-length code fails",
     [] {
         BitWriter w;
         w.put(1, 1);
         w.put(2, 2);
         w.put(0, 5);
         w.put(0, 5);
         w.put(0, 4);  // four code-length lengths, for 16, 17, 18 and 0
         w.put(0, 3);
         w.put(0, 3);
         w.put(1, 3);  // only 18 has a code (0); the code 1 is unassigned
         w.put(0, 3);
         w.put(1, 1);
         w.put(0xFF, 8);
         return w.bytes();
     },
     0, "", true, 0},
    {"fixed block literal/length symbol 286 fails",
     [] {
         BitWriter w;
         w.put(1, 1);
         w.put(1, 2);
         fixed_literal(w, 'A');
         fixed_literal(w, 286);
         fixed_literal(w, 256);
         return w.bytes();
     },
     0, "A", true, 0},
    {"fixed block literal/length symbol 287 fails",
     [] {
         BitWriter w;
         w.put(1, 1);
         w.put(1, 2);
         fixed_literal(w, 'A');
         fixed_literal(w, 287);
         fixed_literal(w, 256);
         return w.bytes();
     },
     0, "A", true, 0},
    {"fixed block distance code 30 fails",
     [] {
         BitWriter w;
         w.put(1, 1);
         w.put(1, 2);
         fixed_literal(w, 'A');
         fixed_literal(w, 257);
         w.put_code(30, 5);
         fixed_literal(w, 256);
         return w.bytes();
     },
     0, "A", true, 0},
    {"fixed block distance code 31 fails",
     [] {
         BitWriter w;
         w.put(1, 1);
         w.put(1, 2);
         fixed_literal(w, 'A');
         fixed_literal(w, 257);
         w.put_code(31, 5);
         fixed_literal(w, 256);
         return w.bytes();
     },
     0, "A", true, 0},
    {"fixed block distance code 29 reaches 32768 back, before the first byte",
     [] {
         BitWriter w;
         w.put(1, 1);
         w.put(1, 2);
         fixed_literal(w, 'A');
         fixed_literal(w, 257);
         w.put_code(29, 5);
         w.put(8191, 13);
         fixed_literal(w, 256);
         return w.bytes();
     },
     0, std::string("A\0\0\0", 4), false, 0},
    // Regression: with the wide tables of the fast loop also near the end, the 8-bit code
    // of '@' (0x70) cut after five bits took one overrun instead of two (the careful table's
    // 7-bit root and its sub-table), the end of block made of zero bits took the second, and
    // the truncated member passed its CRC check as a whole one.
    {"member cut inside a fixed code fails although zero bits complete it",
     [] {
         BitWriter w;
         w.put(1, 1);
         w.put(1, 2);
         w.put_code(0x70 >> 3, 5);
         return w.bytes();
     },
     0, "@", false, ERR_DATA_INTEGRITY},
    {"block type 3 fails after writing the output so far",
     [] {
         BitWriter w;
         stored_block(w, false, to_bytes("xyz"), 0xFFFC);
         w.put(1, 1);
         w.put(3, 2);
         return w.bytes();
     },
     0, "xyz", false, ERR_DATA_INTEGRITY},
    {"sizes after the data are refused before any output",
     [] {
         BitWriter w;
         stored_block(w, true, to_bytes("abc"), 0xFFFC);
         return w.bytes();
     },
     0x0008, "", false, ERR_UNSUPPORTED},
};

TEST(InflateHandMade, EdgeCases) {
    for (const HandCase& c : HAND_CASES) {
        SCOPED_TRACE(c.name);
        const Bytes stream = c.stream();
        const Bytes expected = to_bytes(c.output);
        Member m = deflated(stream, expected);
        m.flags = c.flags;
        if (c.fails) {
            // The member's real data goes on past the bad code.
            m.crc32 ^= 1;
        }
        const MemberRun run = run_member(m, stream);
        if (c.error != 0) {
            EXPECT_EQ(c.error, run.error);
        } else if (c.fails) {
            EXPECT_TRUE(run.error == ERR_DATA_INTEGRITY || run.error == ERR_CRC) << run.error;
        } else {
            EXPECT_EQ(0, run.error);
        }
        // Decoding stopped at a bad code: the output is what came before it.
        EXPECT_EQ(expected, run.output);
    }
}

// Regression: looking a whole table width ahead near the end spent the overrun allowance, so
// a valid stream whose last byte holds several short codes was refused.
TEST(InflateHandMade, ShortCodesInTheLastByteDecode) {
    // 'a' has a 1-bit code, end of block 2 bits, and one 9-bit code keeps the root 9 wide.
    const DynamicBlock d{lengths_of(257, {{'a', 1}, {256, 2}, {'z', 9}}), {1}, {}};
    BitWriter w;
    d.write_header(w, true);
    std::string expected;
    while (w.bit_count() % 8 != 0) {
        d.literal(w, 'a');
        expected += 'a';
    }
    for (int i = 0; i < 5; ++i) {
        d.literal(w, 'a');
        expected += 'a';
    }
    d.literal(w, 256);
    const Bytes stream = w.bytes();
    ASSERT_EQ(7u, w.bit_count() % 8);  // all of them in the last byte
    const Bytes data = to_bytes(expected);
    const MemberRun run = run_member(deflated(stream, data), stream);
    EXPECT_EQ(0, run.error);
    EXPECT_EQ(data, run.output);
}

// Regression: one round of the fast loop can write exactly the room it asks for (two literals
// and a 258-byte match), which left the output at the window's end without a flush; the
// careful loop then wrote past the window. Here a round ends exactly at the window's end and
// a literal and more matches follow: the output must still leave in whole windows.
TEST(InflateHandMade, ARoundEndingAtTheWindowsEndFlushesIt) {
    // Four literals, the lengths 6 (symbol 260) and 258 (symbol 285), end of block; one
    // distance code (distance 1).
    const DynamicBlock d{
        lengths_of(286, {{'a', 3}, {'b', 3}, {'c', 3}, {'d', 3}, {256, 3}, {260, 3}, {285, 3}}),
        {1},
        {}};
    BitWriter w;
    d.write_header(w, true);
    std::string expected;
    const auto literal = [&](char c) {
        d.literal(w, static_cast<unsigned char>(c));
        expected += c;
    };
    const auto repeat_last = [&](unsigned symbol, std::size_t length) {
        d.literal(w, symbol);
        d.distance(w, 0);
        expected.append(length, expected.back());
    };
    // Runs of 8 bytes, then rounds of 260 until the output stands exactly at the first block's
    // end.
    while ((OUTPUT_BLOCK - expected.size()) % 260 != 0) {
        literal('a');
        literal('b');
        repeat_last(260, 6);
    }
    const char pairs[][2] = {{'c', 'd'}, {'d', 'a'}, {'b', 'c'}};
    for (int round = 0; expected.size() < OUTPUT_BLOCK; ++round) {
        literal(pairs[round % 3][0]);
        literal(pairs[round % 3][1]);
        repeat_last(285, 258);
    }
    ASSERT_EQ(OUTPUT_BLOCK, expected.size());
    // A literal first: the careful loop stores it before it looks at the room left.
    literal('a');
    for (int i = 0; i < 200; ++i) {
        repeat_last(285, 258);
    }
    ASSERT_LT(expected.size(), 2 * OUTPUT_BLOCK);
    d.literal(w, 256);
    const Bytes stream = w.bytes();
    const Bytes data = to_bytes(expected);
    const MemberRun run = run_member(deflated(stream, data), stream);
    EXPECT_EQ(0, run.error);
    EXPECT_TRUE(run.output == data);
    const std::vector<std::size_t> blocks = {OUTPUT_BLOCK, data.size() - OUTPUT_BLOCK};
    EXPECT_EQ(blocks, run.writes);
}

// Block tables are built into storage kept from member to member, and the codes of fixed
// blocks are made once: a block with an incomplete code, after members whose codes filled
// more and wider tables, still finds its unassigned code invalid, in the fast loop (many
// literals ahead) and in the careful one (a few).
TEST(InflateHandMade, AnUnassignedCodeStaysInvalidAfterLargerTables) {
    const Bytes big_data = binary_corpus();
    const Bytes big = zlib_deflate(big_data, 9, Z_DEFAULT_STRATEGY);
    const Bytes fixed = zlib_deflate(big_data, 9, Z_FIXED);
    // 'a' 00, 'b' 01, end of block 10; 11 is no code.
    const DynamicBlock d{lengths_of(257, {{'a', 2}, {'b', 2}, {256, 2}}), {1}, {}};
    for (const std::size_t before : {std::size_t{3}, std::size_t{400}}) {
        SCOPED_TRACE(before);
        for (const Bytes* stream : {&big, &fixed}) {
            const MemberRun run = run_member(deflated(*stream, big_data), *stream);
            ASSERT_EQ(0, run.error);
            ASSERT_TRUE(run.output == big_data);
        }
        BitWriter w;
        d.write_header(w, true);
        std::string expected;
        for (std::size_t i = 0; i < before; ++i) {
            const char c = i % 3 == 0 ? 'b' : 'a';
            d.literal(w, static_cast<unsigned char>(c));
            expected += c;
        }
        w.put_code(3, 2);
        for (int i = 0; i < 200; ++i) {
            d.literal(w, 'a');
        }
        d.literal(w, 256);
        const Bytes stream = w.bytes();
        const Bytes data = to_bytes(expected);
        const MemberRun run = run_member(deflated(stream, data), stream);
        EXPECT_EQ(ERR_DATA_INTEGRITY, run.error);
        EXPECT_TRUE(run.output == data);
    }
}

// A dynamic header's lengths are read from a word of their own when the whole header lies in
// the input buffer, the careful way otherwise: bad lengths fail alike either way.
TEST(InflateHandMade, BadHeaderLengthsFailWithOrWithoutDataBehind) {
    const struct {
        const char* name;
        std::vector<LengthSymbol> sequence;
    } cases[] = {
        {"repeated zeros past the last length", {{18, 127}, {18, 127}}},
        {"an unassigned code-length code", {{8, 0}, {25, 0}}},
        {"a repeat of the last length past the last length",
         {{8, 0}, {18, 127}, {16, 3}, {18, 127}}},
    };
    for (const auto& c : cases) {
        for (const std::size_t behind : {std::size_t{0}, std::size_t{2000}}) {
            SCOPED_TRACE(std::string(c.name) + ", bytes behind: " + std::to_string(behind));
            const DynamicBlock d{std::vector<uint16_t>(258, 0), std::vector<uint16_t>(1, 0),
                                 c.sequence};
            BitWriter w;
            d.write_header(w, true);
            for (std::size_t i = 0; i < behind; ++i) {
                w.put_byte(0x5A);
            }
            const Bytes stream = w.bytes();
            // The member's real data would go on past the bad header.
            Member m = deflated(stream, {});
            m.crc32 ^= 1;
            const MemberRun run = run_member(m, stream);
            EXPECT_TRUE(run.error == ERR_DATA_INTEGRITY || run.error == ERR_CRC) << run.error;
            EXPECT_TRUE(run.output.empty());
        }
    }
}

// The table builder ----------------------------------------------------------------------------

// Looks up the symbol a table gives for a code, with the bits it consumed.
std::pair<unsigned, unsigned> look_up(const DecodeEntry* table, unsigned width, uint32_t reversed) {
    DecodeEntry e = table[reversed & BIT_MASK[width]];
    unsigned used = 0;
    if (is_link(e.op)) {
        used = e.bits;
        e = table[e.value + ((reversed >> used) & BIT_MASK[e.op - OP_LINK])];
    }
    return {e.op == OP_INVALID ? 0xFFFFu : e.value, used + e.bits};
}

uint32_t reverse(uint32_t code, unsigned bits) {
    uint32_t r = 0;
    for (unsigned i = 0; i < bits; ++i) {
        r = (r << 1) | ((code >> i) & 1);
    }
    return r;
}

// Random complete and incomplete codes with lengths up to 15: every code resolves to its
// symbol with its own length, through the root or one sub-table.
TEST(DecodeTable, EveryCodeResolvesToItsSymbol) {
    Rng rng(31);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const unsigned n = 2 + rng.below(255);
        // Split leaves of a code tree at random until there are n of them.
        std::vector<uint16_t> leaves = {1, 1};
        while (leaves.size() < n) {
            const std::size_t pick = rng.below(static_cast<unsigned>(leaves.size()));
            if (leaves[pick] == 15) {
                continue;
            }
            ++leaves[pick];
            leaves.push_back(leaves[pick]);
        }
        if (round % 3 == 0) {
            leaves.pop_back();  // incomplete
        }
        std::shuffle(leaves.begin(), leaves.end(), rng.engine());
        const std::vector<uint32_t> codes = canonical_codes(leaves);
        DecodeEntry* table = nullptr;
        unsigned width = round % 2 == 0 ? 9 : 6;
        ASSERT_EQ(0, build_decode_table(leaves.data(), static_cast<unsigned>(leaves.size()), 256,
                                        nullptr, nullptr, &table, &width));
        for (std::size_t s = 0; s < leaves.size(); ++s) {
            const auto [symbol, used] = look_up(table, width, reverse(codes[s], leaves[s]));
            EXPECT_EQ(s, symbol);
            EXPECT_EQ(leaves[s], used);
        }
        free_decode_table(table);
    }
}

// What a fast table gives for the next 15 bits: kind, value and the bits it accounts for.
struct FastLookup {
    unsigned kind;
    unsigned value;
    unsigned code_bits;
    unsigned extra_bits;
};

FastLookup fast_look_up(const FastEntry* table, unsigned width, uint32_t bits) {
    FastEntry e = table[bits & BIT_MASK[width]];
    unsigned used = 0;
    if (entry_kind(e) == KIND_LINK) {
        used = entry_bits(e);
        e = table[entry_value(e) + ((bits >> used) & BIT_MASK[entry_code_bits(e)])];
    }
    return {entry_kind(e), entry_value(e), used + entry_code_bits(e),
            entry_bits(e) - entry_code_bits(e)};
}

// The fast tables decode every 15-bit pattern as the careful ones do: the same symbol (or
// none) with the same code length, the same base and the same extra bits, for complete and
// incomplete codes of literal/length alphabets (with the symbols that must not occur) and of
// distance alphabets.
TEST(FastTable, EveryPatternDecodesAsInTheCarefulTable) {
    Rng rng(32);
    const uint16_t bases[32] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                99, 115, 131, 163, 195, 227, 258, 0,  0,  0};
    const uint8_t extras[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,          2,          2,
                                3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID, 13};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const bool literal_alphabet = round % 2 == 0;
        const unsigned n = literal_alphabet ? 257 + rng.below(32) : 1 + rng.below(32);
        const unsigned simple = literal_alphabet ? 257 : 0;
        std::vector<uint16_t> leaves = {1, 1};
        while (leaves.size() < n) {
            const std::size_t pick = rng.below(static_cast<unsigned>(leaves.size()));
            if (leaves[pick] == 15) {
                continue;
            }
            ++leaves[pick];
            leaves.push_back(leaves[pick]);
        }
        leaves.resize(n);
        for (int drop = round % 3; drop > 0; --drop) {
            leaves[rng.below(n)] = 0;  // incomplete
        }
        std::shuffle(leaves.begin(), leaves.end(), rng.engine());
        DecodeEntry* careful = nullptr;
        unsigned careful_width = literal_alphabet ? 9 : 6;
        FastEntry* fast = nullptr;
        unsigned fast_width = literal_alphabet ? 11 : 8;
        const auto count = static_cast<unsigned>(leaves.size());
        ASSERT_EQ(0, build_decode_table(leaves.data(), count, simple, bases, extras, &careful,
                                        &careful_width));
        ASSERT_EQ(
            0, build_fast_table(leaves.data(), count, simple, bases, extras, &fast, &fast_width));
        if (careful == nullptr) {
            EXPECT_EQ(nullptr, fast);
            continue;
        }
        for (uint32_t bits = 0; bits < (1u << 15); bits += 1 + rng.below(7)) {
            DecodeEntry e = careful[bits & BIT_MASK[careful_width]];
            unsigned used = 0;
            if (is_link(e.op)) {
                used = e.bits;
                e = careful[e.value + ((bits >> used) & BIT_MASK[e.op - OP_LINK])];
            }
            const FastLookup f = fast_look_up(fast, fast_width, bits);
            if (e.op == OP_INVALID) {
                ASSERT_EQ(KIND_INVALID, f.kind) << bits;
                continue;
            }
            ASSERT_EQ(used + e.bits, f.code_bits) << bits;
            ASSERT_EQ(e.value, f.value) << bits;
            if (e.op == OP_LITERAL) {
                ASSERT_EQ(KIND_LITERAL, f.kind) << bits;
            } else if (e.op == OP_END_OF_BLOCK) {
                ASSERT_EQ(KIND_END_OF_BLOCK, f.kind) << bits;
            } else {
                ASSERT_EQ(KIND_BASE, f.kind) << bits;
                ASSERT_EQ(e.op, f.extra_bits) << bits;
            }
        }
        free_decode_table(careful);
        free_fast_table(fast);
    }
}

TEST(DecodeTable, SpecialLengthSets) {
    struct Case {
        const char* name;
        std::vector<uint16_t> lengths;
        unsigned width_in;
        int result;
        unsigned width_out;
        bool null_table;
    };
    const Case cases[] = {
        {"all zero gives no table", {0, 0, 0, 0}, 7, 0, 0, true},
        {"width narrows to the longest code", {1, 2, 2}, 9, 0, 2, false},
        {"over-subscribed", {1, 1, 1}, 9, 1, 9, true},
        {"over-subscribed at the longest length", {2, 2, 2, 3, 3, 3}, 9, 1, 9, true},
        {"single code of length 1", {0, 1}, 6, 0, 1, false},
        {"length beyond 15", {16, 1}, 9, 1, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeEntry* table = nullptr;
        unsigned width = c.width_in;
        EXPECT_EQ(c.result,
                  build_decode_table(c.lengths.data(), static_cast<unsigned>(c.lengths.size()), 256,
                                     nullptr, nullptr, &table, &width));
        EXPECT_EQ(c.width_out, width);
        EXPECT_EQ(c.null_table, table == nullptr);
        free_decode_table(table);
    }
}

// Deflate64 -----------------------------------------------------------------------------------

// One token of a hand-made stream: a literal (length 0) or a match.
struct Token {
    unsigned length;
    unsigned distance;
    uint8_t literal;
    // A length of 258 or less written as symbol 285 with 16 extra bits, as Deflate64 allows.
    bool long_form;
};

// The output of tokens, with zeros before the first byte as in the window.
Bytes output_of(const std::vector<Token>& tokens) {
    Bytes out;
    for (const Token& t : tokens) {
        if (t.length == 0) {
            out.push_back(t.literal);
            continue;
        }
        for (unsigned i = 0; i < t.length; ++i) {
            out.push_back(out.size() >= t.distance ? out[out.size() - t.distance] : 0);
        }
    }
    return out;
}

constexpr uint16_t LENGTH_BASES[28] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 13,  15,  17,  19,  23,
                                       27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
constexpr uint16_t DIST_BASES[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                     17,   25,   33,   49,    65,    97,    129,   193,
                                     257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                     4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};

unsigned extra_bits_of(unsigned symbol, const uint16_t* bases, unsigned count, unsigned value) {
    const unsigned next = symbol + 1 < count ? bases[symbol + 1] : value + 1;
    unsigned bits = 0;
    while (bases[symbol] + (1u << bits) < next) {
        ++bits;
    }
    return bits;
}

// The symbol of the largest base not above value.
unsigned symbol_of(const uint16_t* bases, unsigned count, unsigned value) {
    unsigned s = 0;
    while (s + 1 < count && bases[s + 1] <= value) {
        ++s;
    }
    return s;
}

// Writes one token with the codes of a block: literal(w, symbol) for the literal/length
// alphabet, distance(w, symbol) for the distance alphabet.
template <typename Literal, typename Distance>
void write_token(BitWriter& w, const Token& t, Literal literal, Distance distance) {
    if (t.length == 0) {
        literal(w, t.literal);
        return;
    }
    if (t.length > 258 || t.long_form) {
        literal(w, 285);
        w.put(t.length - 3, 16);
    } else {
        // 258 is symbol 284 with all five extra bits set.
        const unsigned s = symbol_of(LENGTH_BASES, 28, t.length);
        literal(w, 257 + s);
        w.put(t.length - LENGTH_BASES[s], s == 27 ? 5 : extra_bits_of(s, LENGTH_BASES, 28, 0));
    }
    const unsigned d = symbol_of(DIST_BASES, 32, t.distance);
    distance(w, d);
    w.put(t.distance - DIST_BASES[d], d < 4 ? 0 : (d - 2) / 2);
}

// How a hand-made Deflate64 stream's blocks are coded.
enum class BlockKind { fixed, dynamic };

// A Deflate64 stream of the tokens, in blocks of up to per_block tokens, of the kinds given
// in turn. Dynamic blocks give every literal 9 bits, the other length symbols 6 and all 32
// distance codes 5.
Bytes deflate64_stream(const std::vector<Token>& tokens, std::size_t per_block,
                       const std::vector<BlockKind>& kinds) {
    std::vector<uint16_t> lit(286, 9);
    std::fill(lit.begin() + 256, lit.end(), 6);
    const DynamicBlock dynamic{lit, std::vector<uint16_t>(32, 5), {}};
    BitWriter w;
    for (std::size_t at = 0, block = 0; at < tokens.size() || at == 0; ++block) {
        const std::size_t end = std::min(tokens.size(), at + per_block);
        const bool last = end == tokens.size();
        if (kinds[block % kinds.size()] == BlockKind::fixed) {
            w.put(last ? 1 : 0, 1);
            w.put(1, 2);
            for (std::size_t i = at; i < end; ++i) {
                write_token(w, tokens[i], fixed_literal,
                            [](BitWriter& bw, unsigned d) { bw.put_code(d, 5); });
            }
            fixed_literal(w, 256);
        } else {
            dynamic.write_header(w, last);
            for (std::size_t i = at; i < end; ++i) {
                write_token(
                    w, tokens[i], [&](BitWriter& bw, unsigned s) { dynamic.literal(bw, s); },
                    [&](BitWriter& bw, unsigned d) { dynamic.distance(bw, d); });
            }
            dynamic.literal(w, 256);
        }
        at = end;
        if (last) {
            break;
        }
    }
    return w.bytes();
}

Member deflate64_member(const Bytes& stream, const Bytes& data) {
    Member m = deflated(stream, data);
    m.method = 9;
    return m;
}

// Tokens over the whole of Deflate64's range: lengths up to 65538 (also short ones in the
// long form), distances up to 65536 (also before the first byte), between text-like literals.
std::vector<Token> deflate64_tokens(uint32_t seed, std::size_t output) {
    Rng rng(seed);
    std::vector<Token> tokens;
    std::size_t size = 0;
    while (size < output) {
        const unsigned kind = rng.below(100);
        Token t{};
        if (kind < 45) {
            t.literal = static_cast<uint8_t>("etaoin shrdlu\n"[rng.below(14)]);
            tokens.push_back(t);
            ++size;
            continue;
        }
        static constexpr unsigned LONG[] = {259, 260, 1000, 32768, 65535, 65536, 65537, 65538};
        t.length = kind < 94   ? 3 + rng.below(256)
                   : kind < 99 ? 259 + rng.below(1000)
                               : LONG[rng.below(8)];
        t.long_form = t.length <= 258 && rng.below(4) == 0;
        const unsigned far = rng.below(4);
        t.distance = far == 0   ? 1 + rng.below(16)
                     : far == 1 ? 32769 + rng.below(32768)
                     : far == 2 ? 65536 - rng.below(3)
                                : 1 + rng.below(65536);
        tokens.push_back(t);
        size += t.length;
    }
    return tokens;
}

// Hand-made Deflate64 streams with every length and distance code at its edges, in fixed and
// dynamic blocks, long enough to move the window: ours decodes them as the reference decoder
// does and as the tokens say, from memory and from a file, in whole blocks.
TEST(Inflate64HandMade, LongMatchesAndFarDistancesDecodeAsTheReference) {
    const struct {
        const char* name;
        std::vector<BlockKind> kinds;
        std::size_t per_block;
    } cases[] = {
        {"fixed blocks", {BlockKind::fixed}, 4000},
        {"dynamic blocks", {BlockKind::dynamic}, 4000},
        {"fixed and dynamic blocks in turn", {BlockKind::fixed, BlockKind::dynamic}, 700},
    };
    for (const auto& c : cases) {
        const std::vector<Token> tokens = deflate64_tokens(61, 1500000);
        const Bytes data = output_of(tokens);
        const Bytes stream = deflate64_stream(tokens, c.per_block, c.kinds);
        const ReferenceRun reference = reference_inflate(stream, true, data.size());
        ASSERT_TRUE(reference.complete) << c.name;
        ASSERT_TRUE(reference.output == data) << c.name;
        EXPECT_EQ(65538u, reference.longest_match);
        EXPECT_EQ(65536u, reference.farthest_distance);
        for (const Source source : {Source::memory, Source::file}) {
            SCOPED_TRACE(std::string(c.name) + (source == Source::file ? ", file" : ", memory"));
            const MemberRun run = run_member(deflate64_member(stream, data), stream, source);
            EXPECT_EQ(0, run.error);
            EXPECT_TRUE(run.output == data);
            for (std::size_t i = 0; i + 1 < run.writes.size(); ++i) {
                ASSERT_EQ(OUTPUT_BLOCK, run.writes[i]) << i;
            }
        }
    }
}

// Streams that deflate and Deflate64 read differently: symbol 285 (258 bytes, or 3 plus 16
// extra bits) and the distance codes 30 and 31 (invalid, or 32769 and 49153 plus 14 bits).
TEST(Inflate64HandMade, TheCodesOfDeflate64AreItsOwn) {
    // 'q', then 285 with the extra bits 0x0101, then the end of block: deflate reads 258 bytes
    // at distance 1 from 285, and the extra bits as the next codes.
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    fixed_literal(w, 'q');
    fixed_literal(w, 285);
    w.put(0x0101, 16);
    w.put_code(0, 5);
    fixed_literal(w, 256);
    const Bytes stream = w.bytes();
    const Bytes data(3 + 0x0101 + 1, 'q');
    const MemberRun as64 = run_member(deflate64_member(stream, data), stream);
    EXPECT_EQ(0, as64.error);
    EXPECT_TRUE(as64.output == data);
    Member m = deflated(stream, data);
    const MemberRun as_deflate = run_member(m, stream);
    EXPECT_TRUE(as_deflate.error == ERR_DATA_INTEGRITY || as_deflate.error == ERR_CRC)
        << as_deflate.error;
}

// Deflate64's edge cases in fixed blocks, each with a few literals so that the careful loop
// decodes them.
TEST(Inflate64HandMade, EdgeCases) {
    const auto fixed_stream = [](const std::vector<Token>& tokens, bool cut_extra) {
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        for (const Token& t : tokens) {
            write_token(w, t, fixed_literal, [](BitWriter& bw, unsigned d) { bw.put_code(d, 5); });
        }
        if (cut_extra) {
            // Symbol 285 with only 7 of its 16 extra bits, and the member ends.
            fixed_literal(w, 285);
            w.put(0x55, 7);
        } else {
            fixed_literal(w, 256);
        }
        return w.bytes();
    };
    const auto literal = [](char c) { return Token{0, 0, static_cast<uint8_t>(c), false}; };
    const auto match = [](unsigned length, unsigned distance, bool long_form = false) {
        return Token{length, distance, 0, long_form};
    };
    const struct {
        const char* name;
        std::vector<Token> tokens;
        bool cut_extra;
        uint16_t flags;
        int16_t error;
    } cases[] = {
        {"symbol 285 with 16 zero extra bits is a length of 3",
         {literal('a'), match(3, 1, true)},
         false,
         0,
         0},
        {"symbol 285 with all its extra bits set is a length of 65538",
         {literal('a'), literal('b'), match(65538, 2)},
         false,
         0,
         0},
        {"258 as symbol 284 and as symbol 285",
         {literal('a'), match(258, 1), literal('b'), match(258, 1, true)},
         false,
         0,
         0},
        {"distance code 30 reaches 32769 back, before the first byte",
         {literal('a'), match(5, 32769)},
         false,
         0,
         0},
        {"distance code 31 with all its extra bits reaches 65536 back",
         {literal('a'), match(65535, 1), literal('b'), match(70, 65536)},
         false,
         0,
         0},
        {"distances 32769 to 65536 read the bytes that far back",
         {literal('x'), literal('y'), literal('z'), match(65538, 3), literal('w'), match(10, 49153),
          match(10, 32770), match(10, 65536), match(10, 40000)},
         false,
         0,
         0},
        {"a member cut inside the 16 extra bits of symbol 285 fails", {literal('a')}, true, 0, -1},
        {"sizes after the data are refused before any output",
         {literal('a')},
         false,
         0x0008,
         ERR_UNSUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = fixed_stream(c.tokens, c.cut_extra);
        const Bytes data = output_of(c.tokens);
        Member m = deflate64_member(stream, data);
        m.flags = c.flags;
        if (c.error < 0) {
            m.crc32 ^= 1;  // the member's real data would go on
        }
        const MemberRun run = run_member(m, stream);
        if (c.error < 0) {
            EXPECT_TRUE(run.error == ERR_DATA_INTEGRITY || run.error == ERR_CRC) << run.error;
        } else {
            EXPECT_EQ(c.error, run.error);
        }
        if (c.error == ERR_UNSUPPORTED) {
            EXPECT_TRUE(run.output.empty());
        } else {
            EXPECT_TRUE(run.output == data);
            const ReferenceRun reference = reference_inflate(stream, true, data.size() + 1);
            EXPECT_EQ(c.error == 0, reference.complete);
            EXPECT_TRUE(reference.output == data);
        }
    }
}

// Literal/length symbols 286 and 287 are invalid in Deflate64 as in deflate.
TEST(Inflate64HandMade, SymbolsPast285Fail) {
    for (const unsigned symbol : {286u, 287u}) {
        SCOPED_TRACE(symbol);
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        fixed_literal(w, 'A');
        fixed_literal(w, symbol);
        w.put_code(0, 5);
        fixed_literal(w, 256);
        const Bytes stream = w.bytes();
        Member m = deflate64_member(stream, to_bytes("A"));
        m.crc32 ^= 1;
        const MemberRun run = run_member(m, stream);
        EXPECT_TRUE(run.error == ERR_DATA_INTEGRITY || run.error == ERR_CRC) << run.error;
        EXPECT_EQ(to_bytes("A"), run.output);
    }
}

// Deflate64 members and deflate members in turn, as an archive holds them: each decodes alike
// whatever came before, with zeros before its first byte (a Deflate64 member reaches 65536
// back, past where a deflate member's output started).
TEST(Inflate64HandMade, MembersOfBothFormatsInTurnDecode) {
    const std::vector<Token> far_tokens = {Token{0, 0, 'a', false}, Token{65535, 65536, 0, false},
                                           Token{0, 0, 'b', false}};
    const Bytes far_data = output_of(far_tokens);
    ASSERT_EQ(Bytes(65535, 0), Bytes(far_data.begin() + 1, far_data.end() - 1));
    const Bytes far_stream = deflate64_stream(far_tokens, 10, {BlockKind::fixed});
    const Bytes text = text_corpus();
    const Bytes deflate_stream = zlib_deflate(text, 9, Z_DEFAULT_STRATEGY);
    const std::vector<Token> tokens = deflate64_tokens(62, 400000);
    const Bytes big_data = output_of(tokens);
    const Bytes big_stream = deflate64_stream(tokens, 3000, {BlockKind::dynamic});

    Bytes archive;
    std::vector<Member> members;
    std::vector<const Bytes*> expected;
    const auto add = [&](const Member& m, const Bytes& stream, const Bytes& data) {
        members.push_back(m);
        expected.push_back(&data);
        archive.insert(archive.end(), stream.begin(), stream.end());
    };
    add(deflated(deflate_stream, text), deflate_stream, text);
    add(deflate64_member(far_stream, far_data), far_stream, far_data);
    add(deflate64_member(big_stream, big_data), big_stream, big_data);
    add(deflate64_member(far_stream, far_data), far_stream, far_data);
    add(deflated(deflate_stream, text), deflate_stream, text);
    add(deflate64_member(far_stream, far_data), far_stream, far_data);
    const std::vector<MemberRun> runs = run_members(members, archive);
    ASSERT_EQ(members.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, runs[i].error);
        EXPECT_TRUE(runs[i].output == *expected[i]);
    }
}

}  // namespace
