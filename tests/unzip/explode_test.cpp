// explode_test.cpp - hand-made imploded streams for the layouts and edges the fixtures miss.
//
// The fixtures hold the 4 KiB / two-tree (flags 0) and 8 KiB / three-tree (flags 6) layouts,
// long lengths (value 63 with its 8-bit addition) and distances before the first byte. These
// streams add the other two layouts, exact length and distance limits, and damaged trees.
#include <gtest/gtest.h>

#include <string>

#include "tests/unzip/test_support.h"
#include "unzip/fatal_error.h"

namespace {

// Writes an imploded stream whose trees give every value the same code length, so that
// value v of an n-value tree has the code n - 1 - v (the last value gets the code 0).
class ImplodeWriter {
  public:
    explicit ImplodeWriter(uint16_t flags) : flags_(flags) {
        if (three_trees()) {
            uniform_tree(256, 8);
        }
        uniform_tree(64, 6);
        uniform_tree(64, 6);
    }
    // For trees of the writer's own making.
    ImplodeWriter(uint16_t flags, const Bytes& trees) : flags_(flags) {
        for (const uint8_t b : trees) {
            w_.put_byte(b);
        }
    }

    bool three_trees() const { return (flags_ & 4) != 0; }
    unsigned low_bits() const { return (flags_ & 2) != 0 ? 7 : 6; }
    unsigned min_match() const { return three_trees() ? 3 : 2; }

    void literal(uint8_t c) {
        w_.put(1, 1);
        if (three_trees()) {
            w_.put_code(255u - c, 8);
        } else {
            w_.put(c, 8);
        }
        model_.push_back(c);
    }
    void match(unsigned distance, unsigned length) {
        w_.put(0, 1);
        const unsigned d = distance - 1;
        w_.put(d & ((1u << low_bits()) - 1), low_bits());
        w_.put_code(63 - (d >> low_bits()), 6);
        const unsigned l = length - min_match();
        w_.put_code(63 - std::min(l, 63u), 6);
        if (l >= 63) {
            w_.put(l - 63, 8);
        }
        for (unsigned i = 0; i < length; ++i) {
            model_.push_back(model_.size() >= distance ? model_[model_.size() - distance] : 0);
        }
    }
    BitWriter& bits() { return w_; }
    Bytes stream() const { return w_.bytes(); }
    const Bytes& expected() const { return model_; }
    Member member() const {
        return Member{6, flags_, static_cast<uint32_t>(w_.bytes().size()),
                      static_cast<uint32_t>(model_.size()), zip_crc(model_)};
    }

  private:
    void uniform_tree(unsigned values, unsigned bits) {
        const unsigned bytes = values / 16;
        w_.put_byte(static_cast<uint8_t>(bytes - 1));
        for (unsigned i = 0; i < bytes; ++i) {
            w_.put_byte(static_cast<uint8_t>(15 << 4 | (bits - 1)));
        }
    }

    uint16_t flags_;
    BitWriter w_;
    Bytes model_;
};

TEST(Explode, EveryLayoutDecodesItsLimits) {
    for (const uint16_t flags : {uint16_t{0}, uint16_t{2}, uint16_t{4}, uint16_t{6}}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        ImplodeWriter w(flags);
        const unsigned dictionary = 64u << w.low_bits();
        const unsigned longest = 63 + 255 + w.min_match();
        w.literal('a');
        w.literal('b');
        w.match(1, w.min_match());       // a distance of 1 repeats the last byte
        w.match(2, longest);             // the longest length, with the 8-bit addition
        w.match(1, 63 + w.min_match());  // value 63 with an addition of 0
        w.match(5000, 7);                // before the first byte: zeros
        Rng rng(flags);
        while (w.expected().size() < dictionary + 100) {
            w.literal(rng.byte());
        }
        w.match(dictionary, 40);  // the farthest distance
        w.match(dictionary - 1, 100);
        const MemberRun run = run_member(w.member(), w.stream());
        EXPECT_EQ(0, run.error);
        EXPECT_EQ(w.expected(), run.output);
        EXPECT_EQ(0, run.compressed_left);
    }
}

// Zero bits filling up the last byte start no symbol: a match needs more bits than remain.
TEST(Explode, PaddingBitsProduceNoOutput) {
    for (unsigned extra = 0; extra < 8; ++extra) {
        SCOPED_TRACE(extra);
        ImplodeWriter w(4);
        w.literal('z');
        for (unsigned i = 0; i < extra; ++i) {
            w.literal('y');
        }
        const MemberRun run = run_member(w.member(), w.stream());
        EXPECT_EQ(0, run.error);
        EXPECT_EQ(w.expected(), run.output);
    }
}

TEST(Explode, DataEndingInsideTheTreesProducesNothing) {
    const Bytes stream = ImplodeWriter(6).stream();
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{17}, std::size_t{22}}) {
        SCOPED_TRACE(cut);
        const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        const MemberRun run = run_member(Member{6, 6, static_cast<uint32_t>(cut), 0, 0}, part);
        EXPECT_EQ(0, run.error);
        EXPECT_TRUE(run.output.empty());
    }
}

// A length tree describing 32 values of 5 bits leaves values 32 to 63 without a code; a tree
// describing 80 values has the 16 beyond its table ignored, and the distance tree behind it is
// still read in step.
TEST(Explode, TreesDescribingFewerOrMoreValuesThanTheirTable) {
    struct Case {
        const char* name;
        Bytes length_tree;
        unsigned length_bits;
        unsigned length_values;
    };
    const Case cases[] = {
        {"fewer", {1, 0xF4, 0xF4}, 5, 32},
        {"more", {4, 0xF5, 0xF5, 0xF5, 0xF5, 0xF5}, 6, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes trees = c.length_tree;
        const Bytes distance_tree = {3, 0xF5, 0xF5, 0xF5, 0xF5};
        trees.insert(trees.end(), distance_tree.begin(), distance_tree.end());
        ImplodeWriter w(0, trees);
        BitWriter& b = w.bits();
        b.put(1, 1);
        b.put('q', 8);
        // A match of distance 1 and length value 20 (+2).
        b.put(0, 1);
        b.put(0, 6);
        b.put_code(63, 6);
        b.put_code(c.length_values - 1 - 20, c.length_bits);
        const Bytes expected(23, 'q');
        const Bytes stream = w.stream();
        const MemberRun run = run_member(
            Member{6, 0, static_cast<uint32_t>(stream.size()), 23, zip_crc(expected)}, stream);
        EXPECT_EQ(0, run.error);
        EXPECT_EQ(expected, run.output);
    }
}

// Bits that match no code of a tree (16-bit codes 63 - v; sixteen 1 bits match none) end the
// member instead of scanning past the table.
TEST(Explode, BitsMatchingNoCodeFail) {
    const Bytes trees = {3, 0xF5, 0xF5, 0xF5, 0xF5, 3, 0xFF, 0xFF, 0xFF, 0xFF};
    ImplodeWriter w(0, trees);
    BitWriter& b = w.bits();
    b.put(1, 1);
    b.put('q', 8);
    b.put(0, 1);
    b.put(0, 6);
    b.put(0xFFFF, 16);
    b.put(0xFFFF, 16);
    const Bytes stream = w.stream();
    const MemberRun run =
        run_member(Member{6, 0, static_cast<uint32_t>(stream.size()), 10, 0x12345678}, stream);
    EXPECT_EQ(ERR_DATA_INTEGRITY, run.error);
    EXPECT_EQ(Bytes{'q'}, run.output);
}

}  // namespace
