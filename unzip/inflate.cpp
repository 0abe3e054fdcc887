// inflate.cpp - deflate (ZIP method 8): stored, fixed and dynamic Huffman blocks.
//
// Codes are resolved through lookup tables of two levels: a root table indexed by the next
// `width` bits, and for longer codes a sub-table per root index, as wide as the longest code
// under that index needs. Literals and matches are decoded by a fast loop while the input
// buffer holds enough of the member's bytes and the window has room for the longest match;
// near either end a careful loop decodes one code at a time.
//
// Running past the member's data: inflate looks a whole table width ahead, which near the
// end reaches past the last byte although the code itself is shorter. Looking ahead is
// therefore free, and missing bits read as zero; only bits actually consumed beyond the
// data spend the overrun allowance (two such consumptions are answered with zero bits, a
// third ends the run with ERR_DATA_INTEGRITY). Every valid stream thus decodes, while a
// truncated one still fails.
#include "unzip/inflate.h"

#include <algorithm>
#include <cstring>

#include "unzip/unzip.h"
#include "unzip/zeroed_block.h"

namespace {

constexpr uint16_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

// Symbols 257 to 287. 286 and 287 must not occur: their op is OP_INVALID.
constexpr uint16_t LENGTH_BASE[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                      17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                      99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint8_t LENGTH_EXTRA[31] = {0, 0, 0, 0, 0, 0, 0, 0,          1,         1, 1,
                                      1, 2, 2, 2, 2, 3, 3, 3,          3,         4, 4,
                                      4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};

// Distance symbols 0 to 31. A dynamic block may give lengths to 30 and 31 (its header counts
// up to 32 distance codes), but they must not occur: their op is OP_INVALID.
constexpr uint16_t DIST_BASE[32] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
constexpr uint8_t DIST_EXTRA[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,          3,         4,
                                    4,  5,  5,  6,  6,  7,  7,  8,  8,          9,         9,
                                    10, 10, 11, 11, 12, 12, 13, 13, OP_INVALID, OP_INVALID};

// Literal/length symbols a dynamic header can describe (HLIT + 257), distance symbols
// (HDIST + 1), and both together.
constexpr unsigned MAX_LIT_CODES = 288;
constexpr unsigned MAX_DIST_CODES = 32;
constexpr unsigned MAX_LENGTHS = MAX_LIT_CODES + MAX_DIST_CODES;

// Longest match; output of one round of the fast loop (two literals and a match at most); and
// input bytes it needs held for a round, in which it loads eight bytes at a time twice.
constexpr unsigned MAX_MATCH = 258;
constexpr unsigned FAST_OUTPUT = MAX_MATCH + 2;
constexpr std::ptrdiff_t FAST_INPUT = 16;

// Stands in for an alphabet without codes: width 0, and every lookup is invalid.
constexpr DecodeEntry NO_CODES[1] = {{OP_INVALID, 0, 0}};

struct TableOwner {
    DecodeEntry* table = nullptr;
    TableOwner() = default;
    TableOwner(const TableOwner&) = delete;
    TableOwner& operator=(const TableOwner&) = delete;
    ~TableOwner() { free_decode_table(table); }
};

unsigned reverse_bits(unsigned code, unsigned length) {
    unsigned r = 0;
    for (unsigned i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// Lookahead: makes up to n bits available without spending the allowance.
inline unsigned look_bits(unsigned n) {
    UnzipIo& io = unzip_io;
    while (io.bit_count < n && io.compressed_left > 0) {
        io.bit_buffer |= uint32_t{next_data_byte()} << io.bit_count;
        io.bit_count = uint8_t(io.bit_count + 8);
        --io.compressed_left;
    }
    return io.bit_buffer & BIT_MASK[n];
}

// Consumes n bits; bits beyond the member's data spend one overrun.
inline void take_bits(unsigned n) {
    UnzipIo& io = unzip_io;
    if (n > io.bit_count) {
        if (io.overrun_allowance == 0) {
            fail_member(ERR_DATA_INTEGRITY);
        }
        io.overrun_allowance =
            int16_t(io.overrun_allowance < 0 ? io.overrun_allowance + 1 : io.overrun_allowance - 1);
    }
    drop_bits(n);
}

inline unsigned inflate_bits(unsigned n) {
    const unsigned v = look_bits(n);
    take_bits(n);
    return v;
}

// One code the careful way; the entry comes back with its bits consumed (none for an
// invalid one).
DecodeEntry decode_slow(const DecodeEntry* table, unsigned width) {
    DecodeEntry e = table[look_bits(width)];
    if (e.op > OP_LINK && e.op != OP_INVALID) {
        take_bits(e.bits);
        e = table[e.value + look_bits(e.op - OP_LINK)];
    }
    if (e.op != OP_INVALID) {
        take_bits(e.bits);
    }
    return e;
}

// Written out byte by byte, which compilers turn into one unaligned load on little-endian
// machines, and which stays right on any other.
inline uint64_t load_le64(const uint8_t* p) {
    return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24 |
           uint64_t{p[4]} << 32 | uint64_t{p[5]} << 40 | uint64_t{p[6]} << 48 |
           uint64_t{p[7]} << 56;
}

inline void copy8(uint8_t* dst, const uint8_t* src) {
    std::memcpy(dst, src, 8);
}
inline void copy4(uint8_t* dst, const uint8_t* src) {
    std::memcpy(dst, src, 4);
}

// Copies a match whose source lies behind dst in the same pass of the window.
inline void copy_near(uint8_t* dst, unsigned distance, unsigned length) {
    const uint8_t* src = dst - distance;
    if (distance >= 8) {
        // Eight bytes at a time: each load reads only bytes at least eight behind the store,
        // which are final. The last chunk ends exactly at the match's end (it may rewrite a
        // few bytes with the same values), so nothing past the match is touched: the bytes
        // there are still history from the window's previous pass.
        if (length >= 8) {
            unsigned n = length;
            while (n > 8) {
                copy8(dst, src);
                dst += 8;
                src += 8;
                n -= 8;
            }
            copy8(dst + n - 8, src + n - 8);
        } else if (length >= 4) {
            copy4(dst, src);
            copy4(dst + length - 4, src + length - 4);
        } else {
            for (unsigned i = 0; i < length; ++i) {
                dst[i] = src[i];
            }
        }
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        for (unsigned i = 0; i < length; ++i) {
            dst[i] = src[i];
        }
    }
}

// Copies a match whose source lies in the window's previous pass (or before the member's
// first byte, where the window holds zeros); dst has room for the whole match.
inline void copy_far(uint8_t* dst, unsigned distance, unsigned length) {
    UnzipIo& io = unzip_io;
    const uint8_t* src = dst + io.window_size - distance;
    const auto first = std::min(length, static_cast<unsigned>(io.window_end - src));
    // The source starts at or after dst, so it is read before it is overwritten.
    std::memmove(dst, src, first);
    if (first < length) {
        copy_near(dst + first, distance, length - first);
    }
}

// Decodes while the input buffer holds at least FAST_INPUT of the member's bytes and the
// window has room for the longest match. Returns 0 at the end of the block, 1 at an invalid
// code, 2 when it stopped for want of input or room.
int inflate_fast(const DecodeEntry* lit, const DecodeEntry* dist, unsigned lit_width,
                 unsigned dist_width) {
    UnzipIo& io = unzip_io;
    const uint8_t* p = io.in.next;
    const auto data_left =
        static_cast<std::size_t>(io.compressed_left > 0 ? io.compressed_left : 0);
    const uint8_t* const limit = p + std::min(static_cast<std::size_t>(io.in.end - p), data_left);
    uint8_t* out = io.out_ptr;
    uint8_t* const out_limit = io.window_end - FAST_OUTPUT;
    if (limit - p < FAST_INPUT || out > out_limit) {
        return 2;
    }
    uint8_t* const window = io.window;
    const uint8_t* const start = p;
    // Bits above count may hold copies of the next input bits (the refill loads whole
    // words); they are masked off whenever bits are used, and the next refill ORs in the
    // same bits again.
    uint64_t bits = io.bit_buffer;
    unsigned count = io.bit_count;
    const unsigned lit_mask = BIT_MASK[lit_width];
    const unsigned dist_mask = BIT_MASK[dist_width];
    int result = 2;
    // At least 56 bits after a refill: enough for the longest literal/length code with its
    // extra bits and the longest distance code with its extra bits (15 + 5 + 15 + 13).
    const auto refill = [&] {
        bits |= load_le64(p) << count;
        p += (63 - count) >> 3;
        count |= 56;
    };
    // Follows a link entry into its sub-table, consuming the root bits; false when the
    // code is invalid at either level.
    const auto resolve = [&](const DecodeEntry* table, DecodeEntry& e) {
        if (e.op > OP_LINK) {
            if (e.op == OP_INVALID) {
                return false;
            }
            bits >>= e.bits;
            count -= e.bits;
            e = table[e.value + (bits & BIT_MASK[e.op - OP_LINK])];
        }
        return e.op != OP_INVALID;
    };
    do {
        refill();
        DecodeEntry e = lit[bits & lit_mask];
        if (e.op == OP_LITERAL) {
            // Up to three literals on one refill: each code takes at most 15 bits.
            bits >>= e.bits;
            count -= e.bits;
            *out++ = static_cast<uint8_t>(e.value);
            e = lit[bits & lit_mask];
            if (e.op == OP_LITERAL) {
                bits >>= e.bits;
                count -= e.bits;
                *out++ = static_cast<uint8_t>(e.value);
                e = lit[bits & lit_mask];
                if (e.op == OP_LITERAL) {
                    bits >>= e.bits;
                    count -= e.bits;
                    *out++ = static_cast<uint8_t>(e.value);
                    continue;
                }
            }
            refill();
        }
        if (!resolve(lit, e)) {
            result = 1;
            break;
        }
        bits >>= e.bits;
        count -= e.bits;
        if (e.op == OP_LITERAL) {
            *out++ = static_cast<uint8_t>(e.value);
            continue;
        }
        if (e.op == OP_END_OF_BLOCK) {
            result = 0;
            break;
        }
        const unsigned length = e.value + static_cast<unsigned>(bits & BIT_MASK[e.op]);
        bits >>= e.op;
        count -= e.op;

        e = dist[bits & dist_mask];
        if (!resolve(dist, e)) {
            result = 1;
            break;
        }
        bits >>= e.bits;
        count -= e.bits;
        const unsigned distance = e.value + static_cast<unsigned>(bits & BIT_MASK[e.op]);
        bits >>= e.op;
        count -= e.op;

        if (distance <= static_cast<unsigned>(out - window)) {
            copy_near(out, distance, length);
        } else {
            copy_far(out, distance, length);
        }
        out += length;
    } while (limit - p >= FAST_INPUT && out <= out_limit);

    // Give back the whole bytes still held that this loop took from the input, so the bit
    // buffer fits its 32 bits again; what remains held came before this loop.
    const auto taken = static_cast<unsigned>(p - start);
    const unsigned back = std::min(count >> 3, taken);
    p -= back;
    count -= 8 * back;
    io.in.next = p;
    io.compressed_left -= static_cast<int32_t>(taken - back);
    io.bit_buffer = static_cast<uint32_t>(bits & ((uint64_t{1} << count) - 1));
    io.bit_count = static_cast<uint8_t>(count);
    io.out_ptr = out;
    // A round may fill the window to its last byte. Every writer keeps the rule that the
    // window is never left full (put_byte stores before it looks), so hand it on now.
    if (out == io.window_end) {
        write_window_block();
    }
    return result;
}

}  // namespace

int build_decode_table(const uint16_t* lengths, unsigned n, unsigned simple_count,
                       const uint16_t* bases, const uint8_t* extras, DecodeEntry** table,
                       unsigned* width) {
    *table = nullptr;
    unsigned count[MAX_CODE_LENGTH + 1] = {};
    for (unsigned s = 0; s < n; ++s) {
        if (lengths[s] > MAX_CODE_LENGTH) {
            return 1;
        }
        ++count[lengths[s]];
    }
    if (count[0] == n) {
        *width = 0;
        return 0;
    }
    unsigned kmax = MAX_CODE_LENGTH;
    while (count[kmax] == 0) {
        --kmax;
    }
    // Over-subscription: at each length, the codes may not outnumber the codes still free.
    int left = 1;
    for (unsigned len = 1; len <= MAX_CODE_LENGTH; ++len) {
        left = 2 * left - static_cast<int>(count[len]);
        if (left < 0) {
            return 1;
        }
    }
    const unsigned w = std::min({*width, kmax, MAX_ROOT_WIDTH});
    *width = w;

    // Symbols in canonical order (by length, then by value), each with its code reversed
    // so that the first stream bit is bit 0.
    unsigned offset[MAX_CODE_LENGTH + 2] = {};
    for (unsigned len = 1; len <= MAX_CODE_LENGTH; ++len) {
        offset[len + 1] = offset[len] + count[len];
    }
    const unsigned used = offset[MAX_CODE_LENGTH + 1];
    uint16_t sorted[MAX_LENGTHS];
    for (unsigned s = 0; s < n; ++s) {
        if (lengths[s] != 0) {
            sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
        }
    }
    uint16_t reversed[MAX_LENGTHS];
    {
        unsigned code = 0;
        unsigned i = 0;
        for (unsigned len = 1; len <= MAX_CODE_LENGTH; ++len) {
            for (unsigned c = 0; c < count[len]; ++c) {
                reversed[i++] = static_cast<uint16_t>(reverse_bits(code++, len));
            }
            code <<= 1;
        }
    }

    // Codes longer than w share a sub-table per root index. Canonical codes with the same
    // first w bits are consecutive in this order, and the last of them is the longest, so
    // each sub-table is as wide as that code needs beyond the root.
    uint16_t sub_offset[1u << MAX_ROOT_WIDTH] = {};
    uint8_t sub_width[1u << MAX_ROOT_WIDTH] = {};
    const unsigned root_size = 1u << w;
    unsigned total = root_size;
    {
        unsigned i = 0;
        while (i < used) {
            const unsigned len = lengths[sorted[i]];
            if (len <= w) {
                ++i;
                continue;
            }
            const unsigned index = reversed[i] & BIT_MASK[w];
            unsigned last = i;
            while (last + 1 < used && (reversed[last + 1] & BIT_MASK[w]) == index) {
                ++last;
            }
            const unsigned sw = lengths[sorted[last]] - w;
            sub_offset[index] = static_cast<uint16_t>(total);
            sub_width[index] = static_cast<uint8_t>(sw);
            total += 1u << sw;
            i = last + 1;
        }
    }
    DecodeEntry* t = static_cast<DecodeEntry*>(alloc_zeroed(total * sizeof(DecodeEntry)));
    for (unsigned k = 0; k < total; ++k) {
        t[k] = DecodeEntry{OP_INVALID, 0, 0};
    }
    for (unsigned index = 0; index < root_size; ++index) {
        if (sub_width[index] != 0) {
            t[index] = DecodeEntry{static_cast<uint8_t>(OP_LINK + sub_width[index]),
                                   static_cast<uint8_t>(w), sub_offset[index]};
        }
    }
    for (unsigned i = 0; i < used; ++i) {
        const unsigned s = sorted[i];
        const unsigned len = lengths[s];
        DecodeEntry e{};
        if (s < simple_count) {
            e.op = s < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
            e.value = static_cast<uint16_t>(s < 256 ? s : 0);
        } else {
            e.op = extras[s - simple_count];
            e.value = bases[s - simple_count];
        }
        unsigned code = reversed[i];
        DecodeEntry* level = t;
        unsigned level_size = root_size;
        unsigned bits = len;
        if (len > w) {
            const unsigned index = code & BIT_MASK[w];
            level = t + sub_offset[index];
            level_size = 1u << sub_width[index];
            code >>= w;
            bits = len - w;
        }
        e.bits = static_cast<uint8_t>(bits);
        for (unsigned k = code; k < level_size; k += 1u << bits) {
            level[k] = e;
        }
    }
    *table = t;
    return 0;
}

void free_decode_table(DecodeEntry* table) {
    std::free(table);
}

int inflate_codes(const DecodeEntry* lit_table, const DecodeEntry* dist_table, unsigned lit_width,
                  unsigned dist_width) {
    for (;;) {
        const int fast = inflate_fast(lit_table, dist_table, lit_width, dist_width);
        if (fast != 2) {
            return fast;
        }
        DecodeEntry e = decode_slow(lit_table, lit_width);
        if (e.op == OP_INVALID) {
            return 1;
        }
        if (e.op == OP_LITERAL) {
            put_byte(static_cast<uint8_t>(e.value));
            continue;
        }
        if (e.op == OP_END_OF_BLOCK) {
            return 0;
        }
        const unsigned length = e.value + inflate_bits(e.op);
        e = decode_slow(dist_table, dist_width);
        if (e.op == OP_INVALID) {
            return 1;
        }
        const unsigned distance = e.value + inflate_bits(e.op);
        copy_match(distance, length);
    }
}

int inflate_fixed() {
    uint16_t lengths[MAX_LIT_CODES];
    std::fill(lengths, lengths + 144, uint16_t{8});
    std::fill(lengths + 144, lengths + 256, uint16_t{9});
    std::fill(lengths + 256, lengths + 280, uint16_t{7});
    std::fill(lengths + 280, lengths + 288, uint16_t{8});
    TableOwner lit;
    unsigned lit_width = 7;
    if (build_decode_table(lengths, 288, 257, LENGTH_BASE, LENGTH_EXTRA, &lit.table, &lit_width) !=
        0) {
        return 1;
    }
    // 30 distance codes of 5 bits: the codes 30 and 31 stay unassigned and decode as invalid.
    std::fill(lengths, lengths + 30, uint16_t{5});
    TableOwner dist;
    unsigned dist_width = 5;
    if (build_decode_table(lengths, 30, 0, DIST_BASE, DIST_EXTRA, &dist.table, &dist_width) != 0) {
        return 1;
    }
    return inflate_codes(lit.table, dist.table, lit_width, dist_width);
}

int inflate_dynamic() {
    const unsigned nl = inflate_bits(5) + 257;
    const unsigned nd = inflate_bits(5) + 1;
    const unsigned nb = inflate_bits(4) + 4;
    // Large enough for every count the header can give (288 + 32), so no header is refused
    // for its counts; symbols that must not occur are invalid codes.
    uint16_t lengths[MAX_LENGTHS] = {};
    for (unsigned j = 0; j < nb; ++j) {
        lengths[CODE_LENGTH_ORDER[j]] = static_cast<uint16_t>(inflate_bits(3));
    }
    const unsigned n = nl + nd;
    {
        TableOwner cl;
        unsigned cl_width = 7;
        if (build_decode_table(lengths, 19, 19, nullptr, nullptr, &cl.table, &cl_width) != 0 ||
            cl.table == nullptr) {
            return 1;
        }
        // The loop below rewrites every one of the n >= 258 lengths, the 19 above included.
        unsigned i = 0;
        uint16_t previous = 0;
        while (i < n) {
            const DecodeEntry e = decode_slow(cl.table, cl_width);
            // An unassigned code-length code is bad data like any other unassigned code.
            if (e.op == OP_INVALID) {
                return 1;
            }
            const unsigned j = e.value;
            if (j < 16) {
                previous = static_cast<uint16_t>(j);
                lengths[i++] = previous;
                continue;
            }
            unsigned r = 0;
            uint16_t fill = 0;
            if (j == 16) {
                r = inflate_bits(2) + 3;
                fill = previous;
            } else if (j == 17) {
                r = inflate_bits(3) + 3;
            } else {
                r = inflate_bits(7) + 11;
            }
            if (i + r > n) {
                return 1;
            }
            std::fill(lengths + i, lengths + i + r, fill);
            i += r;
            previous = fill;
        }
    }
    TableOwner lit;
    unsigned lit_width = 9;
    if (build_decode_table(lengths, nl, 257, LENGTH_BASE, LENGTH_EXTRA, &lit.table, &lit_width) !=
            0 ||
        lit.table == nullptr) {
        return 1;
    }
    TableOwner dist;
    unsigned dist_width = 6;
    if (build_decode_table(lengths + nl, nd, 0, DIST_BASE, DIST_EXTRA, &dist.table, &dist_width) !=
        0) {
        return 1;
    }
    // A block of literals only may have no distance codes at all; a match in it is invalid.
    const DecodeEntry* dist_table = dist.table != nullptr ? dist.table : NO_CODES;
    return inflate_codes(lit.table, dist_table, lit_width, dist_width);
}

void inflate_member(uint16_t flags) {
    UnzipIo& io = unzip_io;
    if (member_refused(8, flags)) {
        fatal_error(ERR_UNSUPPORTED);
    }
    io.overrun_allowance = static_cast<int16_t>(-io.overrun_allowance);
    int stop = 0;
    while (stop == 0) {
        const unsigned last = inflate_bits(1);
        const unsigned type = inflate_bits(2);
        if (type == 0) {
            drop_bits(io.bit_count % 8);
            unsigned length = inflate_bits(16);
            inflate_bits(16);  // NLEN, the complement of LEN, is not compared.
            // Whole bytes the bit reader already holds are the first bytes of the block.
            while (length > 0 && io.bit_count >= 8) {
                put_byte(static_cast<uint8_t>(io.bit_buffer));
                drop_bits(8);
                --length;
            }
            // A block longer than the member's remaining data would copy bytes that belong to
            // whatever follows the member in the archive.
            if (static_cast<int64_t>(length) > io.compressed_left) {
                fail_member(ERR_DATA_INTEGRITY);
            }
            copy_raw(length);
            stop = static_cast<int>(last);
        } else if (type == 1) {
            stop = static_cast<int>(last) | inflate_fixed();
        } else if (type == 2) {
            stop = static_cast<int>(last) | inflate_dynamic();
        } else {
            fail_member(ERR_DATA_INTEGRITY);
        }
    }
}
