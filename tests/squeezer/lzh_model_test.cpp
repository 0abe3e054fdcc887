// lzh_model_test.cpp - the LZH model's table and codes agree with its tree after every update.
#include "squeezer/lzh_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// A symbol's code read from the tree itself: the way from its leaf up to the root.
lzh::Code WalkedCode(const lzh::Model& model, int symbol) {
    lzh::Code code;
    for (int x = model.LeafOf(symbol); x != lzh::kRoot;) {
        const int up = model.Parent(x);
        code.bits |= static_cast<std::uint64_t>(x - model.Child(up)) << code.length;
        ++code.length;
        x = up;
    }
    return code;
}

// Every table entry against the way its bits take from the root, and every symbol's code
// against its walked code.
void ExpectModelAgrees(const lzh::Model& model) {
    for (unsigned index = 0; index < lzh::kTableSize; ++index) {
        const lzh::Model::Entry& e = model.Lookup(index);
        int x = lzh::kRoot;
        int depth = 0;
        while (depth < lzh::kTableBits && model.Child(x) < lzh::kNodes) {
            ++depth;
            x = model.Child(x) + static_cast<int>(index >> (lzh::kTableBits - depth) & 1);
            if (depth >= 2) {
                ASSERT_EQ(e.node[static_cast<std::size_t>(depth - 2)], x)
                    << "entry " << index << ", depth " << depth;
            }
        }
        if (model.Child(x) >= lzh::kNodes) {
            ASSERT_EQ(e.leaf, x | depth << lzh::Model::kLengthShift) << "entry " << index;
        } else {
            ASSERT_EQ(e.leaf, 0) << "entry " << index << " of a longer code";
        }
    }
    for (int s = 0; s < lzh::kSymbols; ++s) {
        const lzh::Code walked = WalkedCode(model, s);
        const lzh::Code code = model.CodeOf(s);
        ASSERT_EQ(code.length, walked.length) << "symbol " << s;
        ASSERT_EQ(code.bits, walked.bits) << "symbol " << s;
    }
}

// Counts symbol as the decoder does, from the entry of its code's first bits and the nodes
// below them.
void UpdateAsDecoder(lzh::Model& model, int symbol) {
    const lzh::Code code = model.CodeOf(symbol);
    std::array<std::uint16_t, lzh::kMaxCode> deep{};
    int deep_count = 0;
    unsigned first = 0;
    if (code.length <= lzh::kTableBits) {
        first = static_cast<unsigned>(code.bits << (lzh::kTableBits - code.length));
    } else {
        first = static_cast<unsigned>(code.bits >> (code.length - lzh::kTableBits));
        int x = model.Lookup(first).node[lzh::kTableBits - 2];
        for (int bit = code.length - lzh::kTableBits - 1; bit >= 0; --bit) {
            x = model.Child(x) + static_cast<int>(code.bits >> bit & 1);
            deep[static_cast<std::size_t>(deep_count++)] = static_cast<std::uint16_t>(x);
        }
    }
    model.Update(model.Lookup(first), first, deep.data(), deep_count);
}

TEST(LzhModel, TableAndCodesFollowTheTreeThroughUpdatesAndRebuilds) {
    struct Case {
        const char* name;
        std::function<int(std::uint32_t)> symbol;  // the symbol of a pseudo-random number
    };
    const Case cases[] = {
        // Every symbol alike: ties everywhere, exchanges of every kind.
        {"uniform", [](std::uint32_t r) { return static_cast<int>(r % lzh::kSymbols); }},
        // Each symbol half as frequent as the one before: codes as long as the counts allow.
        {"halving",
         [](std::uint32_t r) {
             int s = 0;
             while ((r & 1) != 0 && s < lzh::kSymbols - 1) {
                 r >>= 1;
                 ++s;
             }
             return s * 7 % lzh::kSymbols;
         }},
        // Text-like: a few letters and match lengths most of the time, the rest now and then.
        {"text-like",
         [](std::uint32_t r) {
             const std::string common = "etaoin shrdlu";
             if (r % 10 < 7)
                 return static_cast<int>(static_cast<unsigned char>(common[r / 10 % 13]));
             if (r % 10 < 9)
                 return 256 + static_cast<int>(r / 10 % 12);
             return static_cast<int>(r / 10 % lzh::kSymbols);
         }},
        // One symbol far more often than all others: it climbs to the top, and the rest
        // sinks deep.
        {"one symbol",
         [](std::uint32_t r) { return r % 50 == 0 ? static_cast<int>(r / 50 % 300) : 313; }},
    };
    for (const Case& c : cases) {
        for (const bool as_decoder : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (as_decoder ? ", counted as the decoder does" : ", as the encoder does"));
            lzh::Model model;
            ExpectModelAgrees(model);
            std::uint32_t x = 0x2545F491u;
            // 80000 updates: two rebuilds and more.
            for (int n = 1; n <= 80000; ++n) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                const int symbol = c.symbol(x);
                if (as_decoder && n % 3 != 0) {
                    UpdateAsDecoder(model, symbol);
                } else {
                    const lzh::Code walked = WalkedCode(model, symbol);
                    const lzh::Code code = model.Encode(symbol);
                    ASSERT_EQ(code.length, walked.length) << "update " << n;
                    ASSERT_EQ(code.bits, walked.bits) << "update " << n;
                }
                if (n <= 3000 || n % 97 == 0) {
                    ExpectModelAgrees(model);
                    if (HasFatalFailure()) {
                        ADD_FAILURE() << "after update " << n << " (symbol " << symbol << ")";
                        return;
                    }
                }
            }
        }
    }
}

}  // namespace
