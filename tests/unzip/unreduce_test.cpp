// unreduce_test.cpp - hand-made reduced streams.
//
// The fixtures reach all four factors, long lengths, the escaped 144 and one-follower sets;
// these streams pin down each factor's length and distance limits, the follower-set rules,
// the stop at the uncompressed size, and damaged follower counts.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/unzip/test_support.h"
#include "unzip/fatal_error.h"

namespace {

constexpr uint8_t DLE = 144;

unsigned index_bits(std::size_t n) {
    unsigned bits = 1;
    while ((1u << bits) < n) {
        ++bits;
    }
    return bits;
}

// Writes a reduced stream: the follower sets, then the bytes of the probabilistic stage,
// each coded against the set of the byte before it. Keeps a model of the expanded output.
class ReduceWriter {
  public:
    explicit ReduceWriter(uint16_t method, std::map<uint8_t, Bytes> sets = {})
        : method_(method), sets_(std::move(sets)) {
        for (unsigned s = 256; s-- > 0;) {
            const Bytes& f = followers(static_cast<uint8_t>(s));
            w_.put(static_cast<uint32_t>(f.size()), 6);
            for (const uint8_t b : f) {
                w_.put_byte(b);
            }
        }
    }

    unsigned factor() const { return method_ - 1u; }
    unsigned length_mask() const { return 0xFFu >> factor(); }
    unsigned max_distance() const { return ((0xFFu >> (8 - factor())) << 8) + 256; }
    unsigned max_length() const { return length_mask() + 255 + 3; }

    // One byte of the probabilistic stage.
    void symbol(uint8_t c) {
        const Bytes& f = followers(last_);
        if (!f.empty()) {
            std::size_t i = 0;
            while (i < f.size() && f[i] != c) {
                ++i;
            }
            if (i < f.size()) {
                w_.put(0, 1);
                w_.put(static_cast<uint32_t>(i), index_bits(f.size()));
            } else {
                w_.put(1, 1);
                w_.put_byte(c);
            }
        } else {
            w_.put_byte(c);
        }
        last_ = c;
    }
    void literal(uint8_t c) {
        symbol(c);
        if (c == DLE) {
            symbol(0);
        }
        model_.push_back(c);
    }
    void match(unsigned distance, unsigned length) {
        const unsigned d = distance - 1;
        const unsigned l = length - 3;
        const unsigned v = ((d >> 8) << (8 - factor())) | std::min(l, length_mask());
        ASSERT_NE(0u, v);  // 144 0 is the byte 144
        symbol(DLE);
        symbol(static_cast<uint8_t>(v));
        if (l >= length_mask()) {
            symbol(static_cast<uint8_t>(l - length_mask()));
        }
        symbol(static_cast<uint8_t>(d & 0xFF));
        for (unsigned i = 0; i < length; ++i) {
            model_.push_back(model_.size() >= distance ? model_[model_.size() - distance] : 0);
        }
    }
    BitWriter& bits() { return w_; }
    const Bytes& expected() const { return model_; }
    Member member() const { return member_of(model_); }
    Member member_of(const Bytes& output) const {
        return Member{method_, 0, static_cast<uint32_t>(w_.bytes().size()),
                      static_cast<uint32_t>(output.size()), zip_crc(output)};
    }
    Bytes stream() const { return w_.bytes(); }

  private:
    const Bytes& followers(uint8_t b) const {
        static const Bytes none;
        const auto it = sets_.find(b);
        return it == sets_.end() ? none : it->second;
    }

    uint16_t method_;
    std::map<uint8_t, Bytes> sets_;
    BitWriter w_;
    Bytes model_;
    uint8_t last_ = 0;
};

TEST(Unreduce, EveryFactorDecodesItsLimits) {
    for (const uint16_t method : {uint16_t{2}, uint16_t{3}, uint16_t{4}, uint16_t{5}}) {
        SCOPED_TRACE("method " + std::to_string(method));
        ReduceWriter w(method);
        w.literal('a');
        w.literal(DLE);  // 144 0
        w.literal('b');
        w.match(1, 4);
        w.match(2, w.length_mask() + 2);  // length part one below the mask: no length byte
        w.match(3, w.length_mask() + 3);  // length part equal to the mask: a length byte of 0
        w.match(1, w.max_length());
        w.match(w.max_distance() - 200, 9);  // before the first byte: zeros
        Rng rng(method);
        while (w.expected().size() < w.max_distance() + 50) {
            w.literal(rng.byte());
        }
        w.match(w.max_distance(), 30);
        w.match(257, 4);
        const MemberRun run = run_member(w.member(), w.stream());
        EXPECT_EQ(0, run.error);
        EXPECT_EQ(w.expected(), run.output);
        EXPECT_EQ(0, run.compressed_left);
    }
}

// Sets of 1, 3 and 32 followers (index widths 1, 2 and 5), for the stage's own bytes: the
// escape, the byte after it and the distance byte choose the set of what follows them.
TEST(Unreduce, FollowerSetsCodeTheStagesOwnBytes) {
    Bytes many;
    for (int i = 0; i < 32; ++i) {
        many.push_back(static_cast<uint8_t>('A' + i));
    }
    std::map<uint8_t, Bytes> sets = {{'a', {'b'}},  {'b', {'c', 'd', 'e'}}, {0, many},
                                     {DLE, {1, 2}}, {1, {0, 'z'}},          {'z', {'a'}}};
    for (const uint16_t method : {uint16_t{2}, uint16_t{5}}) {
        SCOPED_TRACE("method " + std::to_string(method));
        ReduceWriter w(method, sets);
        for (const char c : std::string("AZ`abcbdbeabx")) {
            w.literal(static_cast<uint8_t>(c));
        }
        w.match(2, 4);  // 144, 1, then the distance byte 1: each from the set of the byte before
        w.literal(DLE);
        w.literal('z');
        w.literal('a');
        const MemberRun run = run_member(w.member(), w.stream());
        EXPECT_EQ(0, run.error);
        EXPECT_EQ(w.expected(), run.output);
    }
}

TEST(Unreduce, FollowerIndexBeyondTheSetGivesZero) {
    ReduceWriter w(3, {{'a', {'b', 'c', 'd'}}});
    w.literal('a');
    w.bits().put(0, 1);
    w.bits().put(3, 2);      // index 3 of a set of 3
    w.bits().put_byte('q');  // the set of 0 is empty
    const Bytes expected = {'a', 0, 'q'};
    const MemberRun run = run_member(w.member_of(expected), w.stream());
    EXPECT_EQ(0, run.error);
    EXPECT_EQ(expected, run.output);
}

// Regression: the zero bits filling up the last byte complete one more symbol (a 0 flag bit
// and a one-bit index) when the last byte's set is not empty; decoding past the member's size
// added that byte and failed real archives on their CRC.
TEST(Unreduce, PaddingBitsBeyondTheSizeProduceNoOutput) {
    ReduceWriter w(4, {{'x', {'y'}}, {'q', {'r'}}});
    w.literal('x');
    w.literal('q');  // 9 bits after the 1552 of the sets and 8 of 'x': 7 zero bits remain
    ASSERT_EQ(1u, w.bits().bit_count() % 8);
    const MemberRun run = run_member(w.member(), w.stream());
    EXPECT_EQ(0, run.error);
    EXPECT_EQ(w.expected(), run.output);
}

TEST(Unreduce, BackReferenceRunningPastTheSizeIsCut) {
    ReduceWriter w(2);
    w.literal('a');
    w.literal('b');
    w.match(2, 10);
    const Bytes cut(w.expected().begin(), w.expected().begin() + 7);
    const MemberRun run = run_member(w.member_of(cut), w.stream());
    EXPECT_EQ(0, run.error);
    EXPECT_EQ(cut, run.output);
}

TEST(Unreduce, DamagedOrShortFollowerSetsFail) {
    struct Case {
        const char* name;
        unsigned first_count;  // the count stored for set 255
        unsigned followers;    // followers written for it
        std::size_t bits;      // of stream in all, the rest being empty sets
        int16_t error;         // 0: ERR_DATA_INTEGRITY or ERR_CRC
    };
    const Case cases[] = {
        {"count above 32", 33, 33, 2000, ERR_DATA_INTEGRITY},
        {"data ending inside a set", 2, 1, 14, 0},
        {"data ending between sets", 0, 0, 600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        w.put(c.first_count, 6);
        for (unsigned i = 0; i < c.followers; ++i) {
            w.put_byte(7);
        }
        while (w.bit_count() < c.bits) {
            w.put(0, 6);
        }
        const Bytes stream = w.bytes();
        const MemberRun run =
            run_member(Member{2, 0, static_cast<uint32_t>(stream.size()), 10, 0x1234}, stream);
        if (c.error != 0) {
            EXPECT_EQ(c.error, run.error);
        } else {
            EXPECT_TRUE(run.error == ERR_DATA_INTEGRITY || run.error == ERR_CRC) << run.error;
        }
        EXPECT_TRUE(run.output.empty());
    }
}

}  // namespace
