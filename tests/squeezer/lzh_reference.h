// lzh_reference.h - the LZH decoder written out step by step, as the tests' measure of the codec.
//
// Every bit is taken on its own, the tree keeps 16-bit counts and is searched and updated one
// node at a time, and the position code is matched against its canonical codes one by one:
// slow, and plain enough to read against the format. The component's decoder must give the
// same bytes for every stream, well-formed or not, and stop at the same code when the stored
// data runs out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tests/squeezer/bytes.h"

namespace lzh_reference {

struct Result {
    Bytes bytes;           // what the decoder wrote
    bool ran_dry = false;  // it stopped at a code that needs bits behind the stored data
};

inline Result Decode(const Bytes& stored, std::int32_t expanded_size) {
    constexpr int kSymbols = 314;
    constexpr int kNodes = 627;
    constexpr int kRoot = 626;
    Result out;
    if (expanded_size <= 0)
        return out;

    std::array<std::uint16_t, kNodes + 1> weight{};
    std::array<std::uint16_t, kNodes> child{};
    std::array<std::uint16_t, kNodes + kSymbols> parent{};
    for (int s = 0; s < kSymbols; ++s) {
        weight[s] = 1;
        child[s] = static_cast<std::uint16_t>(s + kNodes);
        parent[s + kNodes] = static_cast<std::uint16_t>(s);
    }
    for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
        weight[j] = static_cast<std::uint16_t>(weight[i] + weight[i + 1]);
        child[j] = static_cast<std::uint16_t>(i);
        parent[i] = parent[i + 1] = static_cast<std::uint16_t>(j);
    }
    weight[kNodes] = 0xFFFF;
    parent[kRoot] = 0;

    const auto rebuild = [&] {
        int j = 0;
        for (int i = 0; i < kNodes; ++i) {
            if (child[i] >= kNodes) {
                weight[j] = static_cast<std::uint16_t>((weight[i] + 1) / 2);
                child[j] = child[i];
                ++j;
            }
        }
        for (int i = 0, n = kSymbols; n < kNodes; i += 2, ++n) {
            const auto f = static_cast<std::uint16_t>(weight[i] + weight[i + 1]);
            int k = n - 1;
            while (f < weight[k])
                --k;
            ++k;
            for (int m = n; m > k; --m) {
                weight[m] = weight[m - 1];
                child[m] = child[m - 1];
            }
            weight[k] = f;
            child[k] = static_cast<std::uint16_t>(i);
        }
        for (int i = 0; i < kNodes; ++i) {
            const int k = child[i];
            parent[k] = static_cast<std::uint16_t>(i);
            if (k < kNodes)
                parent[k + 1] = static_cast<std::uint16_t>(i);
        }
    };
    const auto update = [&](int symbol) {
        if (weight[kRoot] == 0x8000)
            rebuild();
        int c = parent[symbol + kNodes];
        do {
            const auto k = static_cast<std::uint16_t>(weight[c] + 1);
            weight[c] = k;
            if (k > weight[c + 1]) {
                int l = c + 1;
                while (k > weight[l + 1])
                    ++l;
                weight[c] = weight[l];
                weight[l] = k;
                const int i = child[c];
                parent[i] = static_cast<std::uint16_t>(l);
                if (i < kNodes)
                    parent[i + 1] = static_cast<std::uint16_t>(l);
                const int j = child[l];
                child[l] = static_cast<std::uint16_t>(i);
                parent[j] = static_cast<std::uint16_t>(c);
                if (j < kNodes)
                    parent[j + 1] = static_cast<std::uint16_t>(c);
                child[c] = static_cast<std::uint16_t>(j);
                c = l;
            }
            c = parent[c];
        } while (c != 0);
    };

    const std::size_t bit_count = stored.size() * 8;
    std::size_t bit_pos = 0;
    bool overran = false;
    const auto bit = [&] {
        if (bit_pos >= bit_count) {
            overran = true;
            return 0;
        }
        const int b = (stored[bit_pos / 8] >> (7 - bit_pos % 8)) & 1;
        ++bit_pos;
        return b;
    };
    const auto bits = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 1 | bit();
        return v;
    };

    // The upper 6 bits of a position: codes of 3 bits for 0, 4 for 1-3, 5 for 4-11, 6 for
    // 12-23, 7 for 24-47 and 8 for 48-63, canonical in increasing value.
    std::array<int, 64> code{};
    std::array<int, 64> length{};
    {
        const int counts[] = {1, 3, 8, 12, 24, 16};
        int u = 0;
        int next = 0;
        for (int len = 3; len <= 8; ++len) {
            for (int n = 0; n < counts[len - 3]; ++n, ++u, ++next) {
                code[u] = next;
                length[u] = len;
            }
            next <<= 1;
        }
    }

    std::array<std::uint8_t, 4096> ring{};
    for (int i = 0; i < 4036; ++i)
        ring[i] = 0x20;
    int r = 4036;
    std::int64_t count = 0;
    while (count < expanded_size) {
        int c = child[kRoot];
        while (c < kNodes)
            c = child[c + bit()];
        const int symbol = c - kNodes;
        update(symbol);
        if (symbol < 256) {
            if (overran)
                break;
            out.bytes.push_back(static_cast<std::uint8_t>(symbol));
            ring[r] = static_cast<std::uint8_t>(symbol);
            r = (r + 1) % 4096;
            ++count;
            continue;
        }
        const int v = bits(8);
        int u = 0;
        while (v >> (8 - length[u]) != code[u])
            ++u;
        const int w = bits(length[u] - 2);
        const int position = u * 64 + ((v << (length[u] - 2) | w) & 0x3F);
        if (overran)
            break;
        const int from = (r - position - 1 + 4096) % 4096;
        const int n = symbol - 253;
        for (int k = 0; k < n; ++k) {
            const std::uint8_t b = ring[(from + k) % 4096];
            out.bytes.push_back(b);
            ring[r] = b;
            r = (r + 1) % 4096;
        }
        count += n;
    }
    out.ran_dry = overran;
    return out;
}

}  // namespace lzh_reference
