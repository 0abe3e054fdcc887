// lzh_model.h - the LZH method's constants, adaptive Huffman model and position code.
//
// The decoder and the encoder keep identical copies of this model and update
// them after every symbol in the same way, so a symbol's code is always the
// same on both sides.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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
constexpr std::uint32_t kRebuildLimit = 0x8000;  // root weight that forces a rebuild

// The adaptive Huffman tree over kSymbols symbols. Node positions 0..kRoot are
// kept in non-decreasing weight order; child of a leaf position holds
// kNodes + symbol, and parent[kNodes + symbol] is the leaf's position. Counts
// never exceed the rebuild limit, so they are the 16-bit counts of the format;
// they are held in 32 bits only because that is faster to work on.
class Model {
  public:
    Model() { Start(); }

    void Start() {
        for (int s = 0; s < kSymbols; ++s) {
            weight_[s] = 1;
            child_[s] = s + kNodes;
            parent_[s + kNodes] = s;
        }
        for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
            weight_[j] = weight_[i] + weight_[i + 1];
            child_[j] = i;
            parent_[i] = parent_[i + 1] = j;
        }
        // The sentinel, and the padding behind it, stop the search in Update.
        std::fill(weight_.begin() + kNodes, weight_.end(), 0xFFFFu);
        parent_[kRoot] = 0;
    }

    // The first child of the inner node at position node, or kNodes + symbol
    // when a leaf stands there.
    int Child(int node) const { return child_[node]; }
    int Parent(int node) const { return parent_[node]; }
    int LeafOf(int symbol) const { return parent_[symbol + kNodes]; }
    std::uint32_t RootWeight() const { return weight_[kRoot]; }

    // Counts one more occurrence of symbol and restores the weight order.
    void Update(int symbol) {
        if (weight_[kRoot] == kRebuildLimit)
            Rebuild();
        int c = parent_[symbol + kNodes];
        do {
            const std::uint32_t k = ++weight_[c];
            if (k > weight_[c + 1]) {
                // Exchange the node with the last one that is still lighter
                // than it; the sentinel ends the search.
                const int l = LastLighter(c, k);
                weight_[c] = weight_[l];
                weight_[l] = k;
                const int i = child_[c];
                parent_[i] = l;
                if (i < kNodes)
                    parent_[i + 1] = l;
                const int j = child_[l];
                child_[l] = i;
                parent_[j] = c;
                if (j < kNodes)
                    parent_[j + 1] = c;
                child_[c] = j;
                c = l;
            }
            c = parent_[c];
        } while (c != 0);
    }

  private:
    static constexpr int kScan = 8;  // weights compared per step of the search

    // The last position from c + 1 on whose weight is below k, when
    // weight[c + 1] is. The weights are compared kScan at a time, two per
    // 64-bit word, without branches: a walk one by one ends at a branch the
    // processor mispredicts, and on data without structure the walk is
    // several positions long in most updates.
    int LastLighter(int c, std::uint32_t k) const {
        const std::uint64_t lanes = std::uint64_t{k} * 0x0000'0001'0000'0001u;
        for (int p = c + 2;; p += kScan) {
            const std::uint32_t heavier = Heavier(p, lanes) | Heavier(p + 2, lanes) << 2 |
                                          Heavier(p + 4, lanes) << 4 | Heavier(p + 6, lanes) << 6;
            if (heavier != 0)
                return p + std::countr_zero(heavier) - 1;
        }
    }

    // Bit n (n = 0, 1) is set where weight[p + n] is at least the value in
    // each 32-bit lane of lanes. Weights stay below 2^31, so the subtraction
    // from a lane with its top bit set borrows nothing from the next lane and
    // leaves that top bit set exactly when the weight is not below the value.
    std::uint32_t Heavier(int p, std::uint64_t lanes) const {
        static_assert(std::endian::native == std::endian::little,
                      "the weight at p is the low lane of the word read from p");
        constexpr std::uint64_t kTop = 0x8000'0000'8000'0000u;
        std::uint64_t word;
        std::memcpy(&word, &weight_[static_cast<std::size_t>(p)], sizeof word);
        const std::uint64_t top = ((word | kTop) - lanes) & kTop;
        return static_cast<std::uint32_t>((top >> 31 | top >> 62) & 3u);
    }

    // Halves every leaf's count and builds the inner nodes anew, so the counts
    // stay in 16 bits and old statistics fade.
    void Rebuild() {
        int j = 0;
        for (int i = 0; i < kNodes; ++i) {
            if (child_[i] >= kNodes) {
                weight_[j] = (weight_[i] + 1) / 2;
                child_[j] = child_[i];
                ++j;
            }
        }
        for (int i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
            const std::uint32_t f = weight_[i] + weight_[i + 1];
            int k = n - 1;
            while (f < weight_[k])
                --k;
            ++k;
            for (int m = n; m > k; --m) {
                weight_[m] = weight_[m - 1];
                child_[m] = child_[m - 1];
            }
            weight_[k] = f;
            child_[k] = i;
        }
        for (int i = 0; i < kNodes; ++i) {
            const int k = child_[i];
            parent_[k] = i;
            if (k < kNodes)
                parent_[k + 1] = i;
        }
    }

    // Behind the root, the sentinel and padding for the last step of the search.
    std::array<std::uint32_t, kNodes + kScan> weight_{};
    std::array<std::int32_t, kNodes> child_{};
    std::array<std::int32_t, kNodes + kSymbols> parent_{};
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
