// unshrink_test.cpp - hand-made shrink code sequences.
//
// The fixtures reach partial clears, codes defined by themselves and every code size up to
// 13 bits; these sequences pin down each of those exactly and add a full table and the kinds
// of damage a shrink stream can carry.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/unzip/test_support.h"
#include "unzip/fatal_error.h"

namespace {

// Writes codes at the current code size, with the escape sequences.
class ShrinkWriter {
  public:
    void code(unsigned c) { w_.put(c, size_); }
    void literals(const std::string& s) {
        for (const char c : s) {
            code(static_cast<uint8_t>(c));
        }
    }
    void grow() {
        code(256);
        code(1);
        ++size_;
    }
    void clear() {
        code(256);
        code(2);
    }
    Bytes bytes() const { return w_.bytes(); }

  private:
    BitWriter w_;
    unsigned size_ = 9;
};

struct Case {
    const char* name;
    std::function<void(ShrinkWriter&)> write;
    std::string output;  // the output, or what was written before the error
    int16_t error;
};

const Case CASES[] = {
    {"empty data produces nothing", [](ShrinkWriter&) {}, "", 0},
    {"literals", [](ShrinkWriter& w) { w.literals("abc"); }, "abc", 0},
    {"codes defined by themselves",
     [](ShrinkWriter& w) {
         w.literals("a");
         w.code(257);  // "aa": the previous string and its first byte
         w.code(258);  // "aaa"
     },
     "aaaaaa", 0},
    {"strings are reused",
     [](ShrinkWriter& w) {
         w.literals("ab");
         w.code(257);
     },
     "abab", 0},
    {"code size grows right after the sub-code",
     [](ShrinkWriter& w) {
         w.literals("ab");
         w.grow();
         w.code(257);
         w.literals("c");
     },
     "ababc", 0},
    {"code size reaches 13 bits",
     [](ShrinkWriter& w) {
         w.literals("x");
         for (int i = 0; i < 4; ++i) {
             w.grow();
         }
         w.literals("y");
         w.code(257);
     },
     "xyxy", 0},
    {"growth past 13 bits fails",
     [](ShrinkWriter& w) {
         w.literals("a");
         for (int i = 0; i < 5; ++i) {
             w.grow();
         }
     },
     "a", ERR_DATA_INTEGRITY},
    {"escape at the end of the data fails",
     [](ShrinkWriter& w) {
         w.literals("a");
         w.code(256);
     },
     "a", ERR_DATA_INTEGRITY},
    {"unknown sub-code fails",
     [](ShrinkWriter& w) {
         w.literals("a");
         w.code(256);
         w.code(3);
     },
     "a", ERR_DATA_INTEGRITY},
    {"first code that is not a byte fails", [](ShrinkWriter& w) { w.code(257); }, "",
     ERR_DATA_INTEGRITY},
    {"code naming an unused slot fails",
     [](ShrinkWriter& w) {
         w.literals("ab");
         w.code(300);
     },
     "ab", ERR_DATA_INTEGRITY},
    // 257 "ab", 258 "bc", 259 "ca", 260 "abc" (extends 257), 261 "cae" (extends 259). The
    // clear keeps 257 and 259 and frees 258, 260 and 261; new strings then fill 258, 260, 261.
    {"partial clear frees the strings no other string extends",
     [](ShrinkWriter& w) {
         w.literals("abc");
         w.code(257);
         w.code(259);
         w.literals("e");
         w.clear();
         w.literals("f");  // 258 = "ef"
         w.code(257);      // 260 = "fa"
         w.code(259);      // 261 = "abc"
         w.code(258);
         w.code(260);
         w.code(261);
     },
     "abcabcae"
     "fabcaeffaabc",
     0},
    {"a freed string cannot be used",
     [](ShrinkWriter& w) {
         w.literals("abc");
         w.code(257);
         w.code(259);
         w.literals("e");
         w.clear();
         w.literals("f");
         w.code(261);  // freed, and not the slot about to be filled (260)
     },
     "abcabcae"
     "f",
     ERR_DATA_INTEGRITY},
    // After the clear the previous code (257) is free, so the next string lands in its own
    // slot with itself as prefix: a loop.
    {"circular prefix chain fails",
     [](ShrinkWriter& w) {
         w.literals("ab");
         w.code(257);
         w.clear();
         w.literals("c");
         w.code(257);
     },
     "ababc", ERR_DATA_INTEGRITY},
};

TEST(Unshrink, CodeSequences) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        ShrinkWriter w;
        c.write(w);
        const Bytes stream = w.bytes();
        const Bytes expected(c.output.begin(), c.output.end());
        const MemberRun run =
            run_member(Member{1, 0, static_cast<uint32_t>(stream.size()),
                              static_cast<uint32_t>(expected.size()), zip_crc(expected)},
                       stream);
        EXPECT_EQ(c.error, run.error);
        EXPECT_EQ(expected, run.output);
    }
}

// Slot s holds the literals s - 257 and s - 256; once the last slot is taken, further strings
// are not kept, and a partial clear makes room again from slot 257.
TEST(Unshrink, FullTableKeepsDecodingWithoutNewStrings) {
    ShrinkWriter w;
    Bytes expected;
    const auto literal = [&](uint8_t b) {
        w.code(b);
        expected.push_back(b);
    };
    literal(0);
    for (int i = 0; i < 4; ++i) {
        w.grow();
    }
    for (unsigned i = 1; i < 8100; ++i) {
        literal(static_cast<uint8_t>(i % 251));
    }
    w.code(8191);
    expected.push_back(static_cast<uint8_t>(7934 % 251));
    expected.push_back(static_cast<uint8_t>(7935 % 251));
    literal('Q');
    w.clear();
    literal('R');
    literal('S');
    w.code(257);
    expected.push_back('Q');
    expected.push_back('R');
    const Bytes stream = w.bytes();
    const MemberRun run =
        run_member(Member{1, 0, static_cast<uint32_t>(stream.size()),
                          static_cast<uint32_t>(expected.size()), zip_crc(expected)},
                   stream);
    EXPECT_EQ(0, run.error);
    EXPECT_EQ(expected, run.output);
}

}  // namespace
