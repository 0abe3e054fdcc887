// lzh_model.h - the LZH method's constants, adaptive Huffman model and position code.
//
// The decoder and the encoder keep identical copies of this model and update them after
// every symbol in the same way, so a symbol's code is always the same on both sides.
//
// Besides the tree, the model keeps what makes a symbol quick to read and to count: a table,
// indexed by the first kTableBits bits of a code, that names the leaf the code reaches (or,
// for a longer code, the node at depth kTableBits) and every node on the way; and the depth
// and code of each position in that upper part of the tree. Counting a symbol then takes no
// walk through the tree: the decoder adds one to the weights of the nodes its table entry
// names. Only when an increment breaks the order of the weights does the model exchange two
// nodes, as the format prescribes, and mend the table below them; that takes one symbol in
// six or so, and an exchange of two leaves changes no entry, since entries name positions.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

namespace lzh {

constexpr int kWindow = 4096;  // ring size; positions are taken modulo it
constexpr int kWindowMask = kWindow - 1;
constexpr int kMaxMatch = 60;  // longest copy of one match code
constexpr int kThreshold = 2;  // matches are at least kThreshold + 1 long
constexpr int kMinMatch = kThreshold + 1;
constexpr int kRingStart = kWindow - kMaxMatch;  // first write position; bytes before it are spaces
constexpr std::uint8_t kRingFill = 0x20;

constexpr int kSymbols = 256 + kMaxMatch - kThreshold;  // literals, then lengths 3..60
constexpr int kLengthBase = 256 - kMinMatch;            // length = symbol - kLengthBase
constexpr int kNodes = 2 * kSymbols - 1;                // leaves and inner nodes
constexpr int kRoot = kNodes - 1;
// The root's children: the two heaviest nodes below it, which no exchange ever moves.
constexpr int kFirstLevel = kRoot - 2;
constexpr std::uint32_t kRebuildLimit = 0x8000;  // root weight that forces a rebuild

// A code's length: a tree of kSymbols leaves is at most kSymbols - 1 deep. (The weights keep
// it far shallower: a leaf at depth d needs a root weight of at least the Fibonacci number
// F(d + 2), and the root stays at or below the rebuild limit, so no code is longer than 21.)
constexpr int kMaxCode = kSymbols - 1;

// The first bits of a code that the model's table resolves at once.
constexpr int kTableBits = 7;
constexpr int kTableSize = 1 << kTableBits;
constexpr int kUpperDepth = kTableBits;  // positions this deep or less are the upper part

// A code, in the low length bits.
struct Code {
    std::uint64_t bits = 0;
    int length = 0;
};

// The adaptive Huffman tree over kSymbols symbols. Node positions 0..kRoot are kept in
// non-decreasing weight order; child of a leaf position holds kNodes + symbol, and
// parent[kNodes + symbol] is the leaf's position. Counts never exceed the rebuild limit, so
// they are the 16-bit counts of the format; they are held in 32 bits only because that is
// faster to work on.
class Model {
  public:
    // What the first kTableBits bits of a code (a shorter code followed by any bits) lead to.
    struct Entry {
        // The positions at depths 2 to kTableBits on the way. Past the end of a shorter code
        // stand spare slots, whose counts nothing compares, so that an update always counts
        // the same number of nodes.
        std::array<std::uint16_t, kTableBits - 1> node;
        // The leaf's position and, shifted by kLengthShift, the code's length; a length of 0
        // when the code is longer, and the way goes on from node[kTableBits - 2].
        std::uint16_t leaf;
        // Keeps an entry 16 bytes long, so that an index becomes an address by a shift.
        std::uint16_t unused = 0;
    };
    static constexpr int kLengthShift = 10;
    static constexpr std::uint16_t kPositionMask = (1 << kLengthShift) - 1;

    Model() { Start(); }

    // The tree every member starts with.
    void Start();

    const Entry& Lookup(unsigned first_bits) const { return table_[first_bits]; }
    // The first child of the inner node at position node, or kNodes + symbol when a leaf
    // stands there.
    int Child(int node) const { return child_[node]; }
    int Parent(int node) const { return parent_[node]; }
    int LeafOf(int symbol) const { return parent_[symbol + kNodes]; }
    int SymbolAt(int leaf) const { return child_[leaf] - kNodes; }
    std::uint32_t RootWeight() const { return weight_[kRoot]; }

    // The code of a symbol as the tree stands.
    Code CodeOf(int symbol) const {
        std::array<std::uint16_t, kMaxCode> deep;
        int deep_count = 0;
        unsigned first = 0;
        return WayTo(symbol, deep.data(), deep_count, first);
    }

    // The code of symbol as the tree stands, and the symbol counted: what the encoder does
    // for each symbol, along the same quick way as the decoder.
    Code Encode(int symbol) {
        std::array<std::uint16_t, kMaxCode> deep;
        int deep_count = 0;
        unsigned first = 0;
        const Code code = WayTo(symbol, deep.data(), deep_count, first);
        Update(table_[first], first, deep.data(), deep_count);
        return code;
    }

    // Counts one more occurrence of a symbol the decoder has just read, and restores the
    // weight order: e is the entry of its code's first kTableBits bits, first_bits those
    // bits, and deep[0..deep_count) the positions below depth kTableBits on the way to its
    // leaf, top down (none for a short code).
    void Update(const Entry& e, unsigned first_bits, const std::uint16_t* deep, int deep_count) {
        if (weight_[kRoot] == kRebuildLimit) [[unlikely]] {
            RebuildAndCount(deep_count > 0 ? deep[deep_count - 1] : e.leaf & kPositionMask);
            return;
        }
        for (int i = deep_count - 1; i >= 0; --i) {
            if (!Count(deep[i]))
                return;
        }
        // A copy, so that the counts written do not make the compiler read the entry again.
        const Entry path = e;
        if (!CountEntry(path, std::make_integer_sequence<int, kTableBits - 1>()))
            return;
        if (!Count(kFirstLevel + static_cast<int>(first_bits >> (kTableBits - 1))))
            return;
        ++weight_[kRoot];
    }

  private:
    // The code of symbol, the table index of its first kTableBits bits, and the positions on
    // the way to its leaf below the upper part, top down.
    Code WayTo(int symbol, std::uint16_t* deep, int& deep_count, unsigned& first) const {
        int x = LeafOf(symbol);
        std::uint64_t below = 0;
        int n = 0;
        while (depth_[x] > kUpperDepth) {
            deep[n] = static_cast<std::uint16_t>(x);
            const int up = parent_[x];
            below |= static_cast<std::uint64_t>(x - child_[up]) << n;
            ++n;
            x = up;
        }
        std::reverse(deep, deep + n);
        deep_count = n;
        const int d = depth_[x];
        first = static_cast<unsigned>(code_[x] << (kTableBits - d));
        return {std::uint64_t{code_[x]} << n | below, d + n};
    }

    static constexpr int kScan = 8;  // weights compared per step of the search
    // The spare slots: pairs of a count and a weight no count reaches, behind the sentinel
    // and the padding of the search.
    static constexpr int kSpare = kNodes + kScan;
    static constexpr int Spare(int i) { return kSpare + 2 * i; }
    static constexpr std::uint8_t kDeep = kUpperDepth + 1;  // the depth_ of deeper positions

    // Adds one to the weight of position p and returns true; or, when p would then outweigh
    // the next position, moves it past the nodes it outweighs, completes the update above it
    // and returns false.
    bool Count(int p) {
        std::uint32_t* const w = &weight_[static_cast<std::size_t>(p)];
        const std::uint32_t k = w[0] + 1;
        if (k > w[1]) [[unlikely]] {
            Reorder(p, k);
            return false;
        }
        w[0] = k;
        return true;
    }
    // Counts the nodes of an entry, the deepest first.
    template <int... I>
    bool CountEntry(const Entry& e, std::integer_sequence<int, I...>) {
        return (Count(e.node[kTableBits - 2 - I]) && ...);
    }

    // Count for an update that left the decoder's path: on an exchange, sets next to the
    // node to go on from and returns false.
    bool CountOrGoOn(int p, int& next) {
        const std::uint32_t k = weight_[p] + 1;
        if (k > weight_[p + 1]) {
            next = parent_[Exchange(p, k)];
            return false;
        }
        weight_[p] = k;
        return true;
    }
    // Counts the nodes of an entry from depth d up to depth 2, spare slots for those deeper.
    template <int... I>
    bool CountUpper(const Entry& e, int d, int& next, std::integer_sequence<int, I...>) {
        constexpr int kLast = kTableBits - 2;
        return (CountOrGoOn(kLast - I <= d - 2 ? e.node[kLast - I] : Spare(kLast - I), next) &&
                ...);
    }

    // The slow parts of an update, in lzh_model.cpp.
    void Reorder(int p, std::uint32_t k);
    void RebuildAndCount(int leaf);
    void Climb(int x);
    int Exchange(int c, std::uint32_t k);
    void Moved(int c, int l);
    void SwapRanges(int c, int l, int d);
    void Place(int x, int d, int code, int first, int span, int limit);
    void Relabel();
    void Rebuild();

    // The last position from c + 1 on whose weight is below k, when weight[c + 1] is. Most
    // often that is c + 1 itself. Beyond it the weights are compared kScan at a time without
    // branches: a walk one by one ends at a branch the processor mispredicts, and on data
    // without structure the walk is several positions long in most updates. Each weight is
    // read on its own, as it was written: a wider read of weights written a moment before
    // waits until they have reached the cache.
    int LastLighter(int c, std::uint32_t k) const {
        if (weight_[static_cast<std::size_t>(c + 2)] >= k)
            return c + 1;
        for (int p = c + 3;; p += kScan) {
            unsigned heavier = 0;
            for (int i = 0; i < kScan; ++i)
                heavier |= static_cast<unsigned>(weight_[static_cast<std::size_t>(p + i)] >= k)
                           << i;
            if (heavier != 0)
                return p + std::countr_zero(heavier) - 1;
        }
    }

    // Behind the root: the sentinel, the padding for the last step of the search, the spare
    // slots.
    std::array<std::uint32_t, kSpare + 2 * (kTableBits - 1)> weight_{};
    std::array<std::int32_t, kNodes> child_{};
    std::array<std::int32_t, kNodes + kSymbols> parent_{};
    // Depth and code of the positions of the upper part; kDeep for those below it.
    std::array<std::uint8_t, kNodes> depth_{};
    std::array<std::uint8_t, kNodes> code_{};
    std::array<Entry, kTableSize> table_{};
};

// The prefix code of a match position's upper 6 bits u: lengths 3 (u = 0),
// 4 (1-3), 5 (4-11), 6 (12-23), 7 (24-47) and 8 (48-63), assigned canonically
// in increasing u. The lower 6 bits follow as plain bits.
struct PositionCode {
    std::array<std::uint8_t, 64> code{};           // code of u, in its low length bits
    std::array<std::uint8_t, 64> length{};         // code length of u
    std::array<std::uint8_t, 256> upper{};         // u whose code is a prefix of the next 8 bits
    std::array<std::uint8_t, 256> upper_length{};  // that code's length
};

constexpr PositionCode MakePositionCode() {
    PositionCode pc;
    constexpr std::array<int, 6> kCount = {1, 3, 8, 12, 24, 16};  // codes of length 3..8
    int u = 0;
    int code = 0;
    for (int len = 3; len <= 8; ++len) {
        for (int n = 0; n < kCount[static_cast<std::size_t>(len - 3)]; ++n, ++u, ++code) {
            pc.code[static_cast<std::size_t>(u)] = static_cast<std::uint8_t>(code);
            pc.length[static_cast<std::size_t>(u)] = static_cast<std::uint8_t>(len);
            const int first = code << (8 - len);
            for (int v = first; v < first + (1 << (8 - len)); ++v) {
                pc.upper[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(u);
                pc.upper_length[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(len);
            }
        }
        code <<= 1;
    }
    return pc;
}

inline constexpr PositionCode kPositionCode = MakePositionCode();

}  // namespace lzh
