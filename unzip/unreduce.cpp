// unreduce.cpp - reduce (ZIP methods 2 to 5, compression factors 1 to 4): bytes coded against
// follower sets of the byte before them, then expanded by DLE (144) runs and back-references.
//
// The data's last byte is padded with zero bits, which can complete one more symbol of the
// probabilistic stage (a 0 flag bit and a short follower index). Real archives therefore
// decode exactly only when decoding stops at the member's uncompressed size, which it does
// here: no byte beyond that size is produced, and a back-reference that would run past it
// is cut there.
#include <algorithm>

#include "unzip/decoder.h"
#include "unzip/zeroed_block.h"

namespace {

constexpr unsigned MAX_FOLLOWERS = 32;

// The likely successors of one byte value.
struct FollowerSet {
    uint8_t count;                     // 0 to 32
    uint8_t followers[MAX_FOLLOWERS];  // in stored order; 0 from count on
};

// Bits of a follower index for a set of N followers (one bit also for a single follower).
constexpr uint8_t FOLLOWER_INDEX_BITS[MAX_FOLLOWERS + 1] = {0, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4,
                                                            4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5,
                                                            5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

constexpr uint8_t DLE = 144;

}  // namespace

void unreduce_member(UnzipIo& io, uint16_t method, uint64_t size) {
    const ZeroedArray<FollowerSet> sets = alloc_zeroed_array<FollowerSet>(256);
    // Factor f = method - 1: the low 8 - f bits of V are a length, the high f bits the high
    // part of the distance.
    const unsigned factor = method - 1u;
    const unsigned length_mask = 0xFFu >> factor;
    const unsigned distance_shift = 8 - factor;

    for (unsigned s = 256; s-- > 0;) {
        const uint16_t n = get_bits(io, 6);
        if (n == END_MARK) {
            break;
        }
        if (n > MAX_FOLLOWERS) {
            // A reduce compressor keeps at most 32 followers per byte.
            fail_member(io, ERR_DATA_INTEGRITY);
        }
        FollowerSet& set = sets[s];
        set.count = static_cast<uint8_t>(n);
        for (unsigned i = 0; i < n; ++i) {
            const uint16_t f = get_bits(io, 8);
            if (f == END_MARK) {
                break;
            }
            set.followers[i] = static_cast<uint8_t>(f);
        }
    }

    uint64_t left = size;
    uint8_t last = 0;
    unsigned state = 0;
    unsigned v = 0;
    unsigned length = 0;
    while (left != 0) {
        const FollowerSet& set = sets[last];
        uint16_t c = 0;
        if (set.count != 0) {
            const uint16_t flag = get_bits(io, 1);
            if (flag == END_MARK) {
                return;
            }
            if (flag == 0) {
                const uint16_t index = get_bits(io, FOLLOWER_INDEX_BITS[set.count]);
                if (index == END_MARK) {
                    return;
                }
                c = set.followers[index];
            } else {
                c = get_bits(io, 8);
            }
        } else {
            c = get_bits(io, 8);
        }
        if (c == END_MARK) {
            return;
        }
        last = static_cast<uint8_t>(c);
        switch (state) {
            case 0:
                if (c == DLE) {
                    state = 1;
                } else {
                    put_byte(io, last);
                    --left;
                }
                break;
            case 1:
                if (c == 0) {
                    put_byte(io, DLE);
                    --left;
                    state = 0;
                } else {
                    v = c;
                    length = c & length_mask;
                    state = length == length_mask ? 2 : 3;
                }
                break;
            case 2:
                length += c;
                state = 3;
                break;
            default: {
                length += 3;
                const unsigned distance = ((v >> distance_shift) << 8) + c + 1u;
                const auto n = static_cast<unsigned>(std::min<uint64_t>(length, left));
                copy_match(io, distance, n);
                left -= n;
                state = 0;
                break;
            }
        }
    }
}
