// lzh_model.cpp - the LZH model's start, its exchanges of nodes and its rebuild, with the
// table and the upper depths and codes mended after each.
#include "squeezer/lzh_model.h"

namespace lzh {

void Model::Start() {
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
    parent_[kRoot] = 0;
    Relabel();
}

// The depths and codes of the upper part and the whole table, from the tree as it stands.
void Model::Relabel() {
    // The sentinel and the padding stop the search in LastLighter; the spare slots start
    // afresh, so that their counts stay far below the weight beside them.
    std::fill(weight_.begin() + kNodes, weight_.begin() + kSpare, 0xFFFFu);
    for (int i = 0; i < kTableBits - 1; ++i) {
        weight_[Spare(i)] = 0;
        weight_[Spare(i) + 1] = 0xFFFF'FFFFu;
    }
    depth_.fill(kDeep);
    depth_[kRoot] = 0;
    code_[kRoot] = 0;
    constexpr int kHalf = kTableSize / 2;
    Place(kFirstLevel, 1, 0, 0, kHalf, kDeep);
    Place(kFirstLevel + 1, 1, 1, kHalf, kHalf, kDeep);
}

// Position x, at depth d with the given code, holds a subtree that has just come there, or
// lies below one that has. Sets the depth and code of x and of the positions below it that
// are in the upper part, marks those below that as deep down to depth limit (so that
// positions that were in the upper part before lose their old depth), and rewrites the
// entries [first, first + span) of the table, the ones whose codes pass through x.
void Model::Place(int x, int d, int code, int first, int span, int limit) {
    const int ch = child_[x];
    if (d > kUpperDepth) {
        depth_[x] = kDeep;
        if (ch < kNodes && d < limit) {
            Place(ch, d + 1, 0, 0, 0, limit);
            Place(ch + 1, d + 1, 0, 0, 0, limit);
        }
        return;
    }
    depth_[x] = static_cast<std::uint8_t>(d);
    code_[x] = static_cast<std::uint8_t>(code);
    Entry* const e = &table_[static_cast<std::size_t>(first)];
    if (ch >= kNodes) {
        // A leaf: every entry of the range reaches it, with spare slots past it.
        Entry leaf = e[0];
        if (d >= 2)
            leaf.node[static_cast<std::size_t>(d - 2)] = static_cast<std::uint16_t>(x);
        for (int i = d - 1; i < kTableBits - 1; ++i)
            leaf.node[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(Spare(i));
        leaf.leaf = static_cast<std::uint16_t>(x | d << kLengthShift);
        std::fill(e, e + span, leaf);
        return;
    }
    if (d >= 2) {
        for (int i = 0; i < span; ++i)
            e[i].node[static_cast<std::size_t>(d - 2)] = static_cast<std::uint16_t>(x);
    }
    if (d == kTableBits) {
        // Codes through x are longer than the table: the decoder goes on from here.
        e[0].leaf = 0;
        Place(ch, d + 1, 0, 0, 0, limit);
        Place(ch + 1, d + 1, 0, 0, 0, limit);
        return;
    }
    const int half = span / 2;
    Place(ch, d + 1, code << 1, first, half, limit);
    Place(ch + 1, d + 1, code << 1 | 1, first + half, half, limit);
}

// Exchanges position c, whose weight k is one more than it holds, with the last position l
// whose weight is below k, so that the order of the weights holds again; returns l. The
// subtrees change places; the table and the upper depths and codes below both positions
// follow them, unless both are leaves, whose positions the table already names.
int Model::Exchange(int c, std::uint32_t k) {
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
    if (i < kNodes || j < kNodes)
        Moved(c, l);
    return l;
}

// The subtrees at c and l have changed places. Positions keep their depth and code; what
// moved below them may cross the lower edge of the upper part either way.
void Model::Moved(int c, int l) {
    const int dc = depth_[c];
    const int dl = depth_[l];
    const int top = std::min(dc, dl);
    if (top > kUpperDepth)
        return;
    if (dc == dl) {
        SwapRanges(c, l, dc);
        return;
    }
    // Below the position that came up, as deep as the other part reached before.
    const int reach = kUpperDepth + 1 - top;
    for (const int x : {c, l}) {
        const int d = x == c ? dc : dl;
        if (d <= kUpperDepth) {
            const int code = code_[x];
            Place(x, d, code, code << (kTableBits - d), 1 << (kTableBits - d), d + reach);
        } else {
            Place(x, d, 0, 0, 0, d + reach);
        }
    }
}

// The subtrees at c and l, both at depth d of the upper part, have changed places: nearly
// every exchange that moves an inner node is one between positions of the same depth. The two
// table ranges trade what lies below the positions (the positions within each subtree stay
// what they were, but a leaf that is a whole subtree has moved with it), and the upper
// positions of the subtrees take the codes of their new place; their depths stay.
void Model::SwapRanges(int c, int l, int d) {
    const int span = 1 << (kTableBits - d);
    const int first_c = code_[c] << (kTableBits - d);
    const int first_l = code_[l] << (kTableBits - d);
    for (int i = 0; i < span; ++i) {
        Entry& a = table_[static_cast<std::size_t>(first_c + i)];
        Entry& b = table_[static_cast<std::size_t>(first_l + i)];
        // Each entry keeps the nodes above depth d, its own way there.
        Entry to_a = b;
        Entry to_b = a;
        for (int k = 0; k < d - 1; ++k) {
            to_a.node[static_cast<std::size_t>(k)] = a.node[static_cast<std::size_t>(k)];
            to_b.node[static_cast<std::size_t>(k)] = b.node[static_cast<std::size_t>(k)];
        }
        a = to_a;
        b = to_b;
    }
    for (const auto& [x, first] : {std::pair{c, first_c}, std::pair{l, first_l}}) {
        for (int i = 0; i < span; ++i) {
            Entry& e = table_[static_cast<std::size_t>(first + i)];
            const int length = e.leaf >> kLengthShift;
            // A leaf that came as the whole subtree stands at the range's own position now.
            if (length == d)
                e.leaf = static_cast<std::uint16_t>(x | d << kLengthShift);
            const int last = length != 0 ? length : kTableBits;
            for (int j = d + 1; j <= last; ++j)
                code_[e.node[static_cast<std::size_t>(j - 2)]] =
                    static_cast<std::uint8_t>((first + i) >> (kTableBits - j));
        }
    }
}

// Counts x and every node above it, the way the format does: one at a time, exchanging a
// node with the last lighter one where its new weight breaks the order. Below the upper part
// it follows the parents; from there on the table entry of the position names the nodes.
void Model::Climb(int x) {
    for (;;) {
        while (depth_[x] > kUpperDepth) {
            const std::uint32_t k = weight_[x] + 1;
            if (k > weight_[x + 1]) {
                x = Exchange(x, k);
            } else {
                weight_[x] = k;
            }
            x = parent_[x];
        }
        const int d = depth_[x];
        if (d == 0) {
            ++weight_[kRoot];
            return;
        }
        const int code = code_[x];
        const Entry& e = table_[static_cast<std::size_t>(code << (kTableBits - d))];
        // Levels below x are counted already; spare slots stand in for them.
        if (!CountUpper(e, d, x, std::make_integer_sequence<int, kTableBits - 1>()))
            continue;
        if (!CountOrGoOn(kFirstLevel + (code >> (d - 1)), x))
            continue;
        ++weight_[kRoot];
        return;
    }
}

void Model::Reorder(int p, std::uint32_t k) {
    Climb(parent_[Exchange(p, k)]);
}

void Model::RebuildAndCount(int leaf) {
    const int symbol = SymbolAt(leaf);
    Rebuild();
    Climb(LeafOf(symbol));
}

// Halves every leaf's count and builds the inner nodes anew, so the counts stay in 16 bits
// and old statistics fade. The format builds them by taking the nodes in pairs from the
// lightest on and placing each new node behind every node of its weight or less; a new node
// never goes before the pair it joins, and the new nodes come in order of weight, so the
// result is the merge of the leaves and the new nodes in order of weight, a leaf first where
// weights are equal, with new node t made of the nodes at 2t and 2t + 1.
void Model::Rebuild() {
    std::array<std::uint32_t, kSymbols> leaf_weight;
    std::array<std::int32_t, kSymbols> leaf_child;
    for (int i = 0, j = 0; i < kNodes; ++i) {
        if (child_[i] >= kNodes) {
            leaf_weight[static_cast<std::size_t>(j)] = (weight_[i] + 1) / 2;
            leaf_child[static_cast<std::size_t>(j)] = child_[i];
            ++j;
        }
    }
    std::array<std::uint32_t, kSymbols - 1> inner_weight;
    int leaves = 0;
    int inner = 0;
    int made = 0;
    for (int m = 0; m < kNodes; ++m) {
        if (leaves < kSymbols &&
            (inner == made || leaf_weight[static_cast<std::size_t>(leaves)] <=
                                  inner_weight[static_cast<std::size_t>(inner)])) {
            weight_[m] = leaf_weight[static_cast<std::size_t>(leaves)];
            child_[m] = leaf_child[static_cast<std::size_t>(leaves)];
            ++leaves;
        } else {
            weight_[m] = inner_weight[static_cast<std::size_t>(inner)];
            child_[m] = 2 * inner;
            ++inner;
        }
        if ((m & 1) != 0)
            inner_weight[static_cast<std::size_t>(made++)] = weight_[m - 1] + weight_[m];
    }
    for (int i = 0; i < kNodes; ++i) {
        const int k = child_[i];
        parent_[k] = i;
        if (k < kNodes)
            parent_[k + 1] = i;
    }
    Relabel();
}

}  // namespace lzh
