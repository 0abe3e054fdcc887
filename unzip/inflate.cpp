// inflate.cpp - deflate (ZIP method 8) and Deflate64 (method 9): stored, fixed and dynamic
// Huffman blocks.
//
// Deflate64 is deflate with a 65536-byte window: its distance codes 30 and 31 stand for
// distances from 32769 and 49153 with 14 extra bits, and its length code 285 for lengths from 3
// with 16 extra bits (up to 65538) instead of the length 258. Everything else is shared; the
// two differ only in what their codes stand for (DeflateFormat) and in one more refill of the
// fast loop, whose lengths and distances can then take more bits than one refill gives.
//
// Codes are resolved through lookup tables of two levels: a root table indexed by the next
// `width` bits, and for longer codes a sub-table per root index, as wide as the longest code
// under that index needs.
//
// Literals and matches are decoded by a fast loop while the input buffer holds enough of the
// member's bytes. It uses tables with wide roots (12 bits for literals and lengths, 8 for
// distances) of packed entries, keeps up to 63 bits in a 64-bit word refilled without
// branches from 8-byte loads, and writes straight into the window, whose history lies
// linearly behind the output: a match is copied in whole words without looking for a wrap
// and may overwrite a few bytes past its end. Each block of output is handed on as soon as
// it is complete. The loop is built twice, plainly and for processors with BMI2, whose shifts
// need no count register, and the choice is made at run time (inflate_fast_path).
//
// Near the end of the member's data (or of a file stream's buffer) a careful loop decodes one
// code at a time through the bit reader, with tables of the block kinds' own widths (9 and 6
// for dynamic blocks, 7 and 5 for fixed ones), built when first needed.
//
// Both kinds of table are built from one canonical code per alphabet, into storage that is
// kept from block to block (it grows to the largest table met), so a block costs no
// allocation; the codes of fixed blocks never change and are made once per state, with their
// tables.
//
// Running past the member's data: the careful loop looks a whole table width ahead, which
// near the end reaches past the last byte although the code itself is shorter. Looking ahead
// is therefore free, and missing bits read as zero; only bits actually consumed beyond the
// data spend the overrun allowance (two such consumptions are answered with zero bits, a
// third ends the run with ERR_DATA_INTEGRITY). Every valid stream thus decodes, while a
// truncated one still fails. The fast loop stops well before the end, so what a truncated
// or damaged member reports is the careful loop's alone.
#include "unzip/inflate.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "unzip/cpu_features.h"
#include "unzip/decoder.h"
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
// Deflate64's: symbol 285 is a length from 3 with 16 extra bits.
constexpr uint16_t LENGTH_BASE64[31] = {3,  4,   5,   6,   7,   8,   9,  10, 11, 13, 15,
                                        17, 19,  23,  27,  31,  35,  43, 51, 59, 67, 83,
                                        99, 115, 131, 163, 195, 227, 3,  0,  0};
constexpr uint8_t LENGTH_EXTRA64[31] = {0, 0, 0, 0, 0, 0, 0,  0,          1,         1, 1,
                                        1, 2, 2, 2, 2, 3, 3,  3,          3,         4, 4,
                                        4, 4, 5, 5, 5, 5, 16, OP_INVALID, OP_INVALID};

// Distance symbols 0 to 31. A dynamic block may give lengths to 30 and 31 (its header counts
// up to 32 distance codes), but in deflate they must not occur: their op is OP_INVALID.
constexpr uint16_t DIST_BASE[32] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
constexpr uint8_t DIST_EXTRA[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,          3,         4,
                                    4,  5,  5,  6,  6,  7,  7,  8,  8,          9,         9,
                                    10, 10, 11, 11, 12, 12, 13, 13, OP_INVALID, OP_INVALID};
// Deflate64's: 30 and 31 reach up to 65536 back.
constexpr uint16_t DIST_BASE64[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                      17,   25,   33,   49,    65,    97,    129,   193,
                                      257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                      4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t DIST_EXTRA64[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                      7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Widths asked of the builders: the careful tables' of each block kind, and the fast ones'.
constexpr unsigned FIXED_LIT_WIDTH = 7;
constexpr unsigned FIXED_DIST_WIDTH = 5;
constexpr unsigned DYNAMIC_LIT_WIDTH = 9;
constexpr unsigned DYNAMIC_DIST_WIDTH = 6;
constexpr unsigned FAST_LIT_WIDTH = MAX_FAST_WIDTH;
constexpr unsigned FAST_DIST_WIDTH = 8;

// Input bytes the fast loop needs held for a round: it refills at most three times, each time
// loading 8 bytes and moving on by at most 7.
constexpr std::ptrdiff_t FAST_INPUT = 32;

// Stands in for an alphabet without codes: width 0, and every lookup is invalid.
constexpr DecodeEntry NO_CODES[1] = {{OP_INVALID, 0, 0}};

// Lookahead: makes up to n bits available without spending the allowance.
inline unsigned look_bits(UnzipIo& io, unsigned n) {
    while (io.bit_count < n && io.compressed_left > 0) {
        io.bit_buffer |= uint32_t{next_data_byte(io)} << io.bit_count;
        io.bit_count = uint8_t(io.bit_count + 8);
        --io.compressed_left;
    }
    return io.bit_buffer & BIT_MASK[n];
}

// Consumes n bits; bits beyond the member's data spend one overrun.
inline void take_bits(UnzipIo& io, unsigned n) {
    if (n > io.bit_count) {
        if (io.overrun_allowance == 0) {
            fail_member(io, ERR_DATA_INTEGRITY);
        }
        io.overrun_allowance =
            int16_t(io.overrun_allowance < 0 ? io.overrun_allowance + 1 : io.overrun_allowance - 1);
    }
    drop_bits(io, n);
}

inline unsigned inflate_bits(UnzipIo& io, unsigned n) {
    const unsigned v = look_bits(io, n);
    take_bits(io, n);
    return v;
}

// Bits the careful way, through look_bits and take_bits.
struct CarefulBits {
    UnzipIo& io;
    unsigned look(unsigned n) { return look_bits(io, n); }
    void take(unsigned n) { take_bits(io, n); }
};

// Bits of a stretch of the member that lies wholly in the input buffer, gathered in a word of
// their own: nothing is refilled or overrun, and the state is brought up to date once, by
// finish. The bits, looked at and taken, are the ones CarefulBits gives.
struct HeldBits {
    UnzipIo& io;
    uint64_t bits = io.bit_buffer;
    unsigned count = io.bit_count;
    const uint8_t* p = io.in.next;
    const uint8_t* const start = p;

    unsigned look(unsigned n) {
        while (count < n) {
            bits |= uint64_t{*p++} << count;
            count += 8;
        }
        return static_cast<unsigned>(bits & BIT_MASK[n]);
    }
    void take(unsigned n) {
        bits >>= n;
        count -= n;
    }
    void finish() const {
        io.in.next = p;
        io.compressed_left -= p - start;
        io.bit_buffer = static_cast<uint32_t>(bits);
        io.bit_count = static_cast<uint8_t>(count);
    }
};

// One code; the entry comes back with its bits consumed (none for an invalid one).
template <typename Bits>
DecodeEntry decode_with(Bits& b, const DecodeEntry* table, unsigned width) {
    DecodeEntry e = table[b.look(width)];
    if (is_link(e.op)) {
        b.take(e.bits);
        e = table[e.value + b.look(e.op - OP_LINK)];
    }
    if (e.op != OP_INVALID) {
        b.take(e.bits);
    }
    return e;
}

// One code the careful way.
DecodeEntry decode_slow(UnzipIo& io, const DecodeEntry* table, unsigned width) {
    CarefulBits b{io};
    return decode_with(b, table, width);
}

constexpr FastEntry make_entry(unsigned kind, unsigned bits, unsigned code_bits, unsigned value) {
    return static_cast<FastEntry>(bits | code_bits << 8 | kind << 12 | value << 16);
}

// The kind bits of literals and of the rare kinds.
constexpr FastEntry LITERAL_BIT = KIND_LITERAL << 12;
constexpr FastEntry RARE_BIT = 0x4000;
static_assert((KIND_INVALID << 12 & RARE_BIT) != 0 && (KIND_END_OF_BLOCK << 12 & RARE_BIT) != 0 &&
              (KIND_LINK << 12 & RARE_BIT) != 0 && (KIND_BASE << 12 & RARE_BIT) == 0);

constexpr FastEntry INVALID_ENTRY = make_entry(KIND_INVALID, 0, 0, 0);

// A fast distance table without codes: every entry is invalid.
struct NoFastCodes {
    FastEntry entries[std::size_t{1} << FAST_DIST_WIDTH];
    constexpr NoFastCodes() : entries() {
        for (FastEntry& e : entries) {
            e = INVALID_ENTRY;
        }
    }
};
constexpr NoFastCodes NO_FAST_CODES;

constexpr bool is_kind(FastEntry e, unsigned kind) {
    return (e & 0xF000u) == kind << 12;
}

// Written out byte by byte, which compilers turn into one unaligned load on little-endian
// machines, and which stays right on any other.
inline uint64_t load_le64(const uint8_t* p) {
    return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24 |
           uint64_t{p[4]} << 32 | uint64_t{p[5]} << 40 | uint64_t{p[6]} << 48 |
           uint64_t{p[7]} << 56;
}

// Loads, then stores: the two ranges may overlap (the bytes stored are the ones loaded).
inline void copy8(uint8_t* dst, const uint8_t* src) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    std::memcpy(dst, &v, 8);
}
inline void copy16(uint8_t* dst, const uint8_t* src) {
    uint8_t v[16];
    std::memcpy(v, src, 16);
    std::memcpy(dst, v, 16);
}

// Appends a match at out: length bytes from distance (1 to 32768) bytes back, in ascending
// order, so that a distance shorter than the length repeats the last distance bytes. Writes
// up to 31 bytes past the match's end; every load reads bytes already final.
inline void copy_fast(uint8_t* out, unsigned distance, unsigned length) {
    const uint8_t* src = out - distance;
    uint8_t* const end = out + length;
    if (distance >= 16) {
        // Most matches are short: their first 32 bytes go without a test.
        copy16(out, src);
        copy16(out + 16, src + 16);
        for (out += 32, src += 32; out < end; out += 16, src += 16) {
            copy16(out, src);
        }
    } else if (distance >= 8) {
        copy8(out, src);
        copy8(out + 8, src + 8);
        for (out += 16, src += 16; out < end; out += 8, src += 8) {
            copy8(out, src);
        }
    } else if (distance == 1) {
        const uint64_t v = uint64_t{*src} * 0x0101010101010101u;
        do {
            std::memcpy(out, &v, 8);
            out += 8;
        } while (out < end);
    } else {
        // The first copy gets distance bytes right, each further one from the start doubles
        // them, until a whole multiple of the distance of at least 8 bytes stands; the
        // output repeats with that period too, so it goes on in 8-byte copies.
        copy8(out, src);
        copy8(out + distance, out);
        unsigned period = 2 * distance;
        if (distance < 4) {
            copy8(out + period, out);
            period *= 2;
        }
        for (uint8_t* at = out + period; at < end; at += 8) {
            copy8(at, at - period);
        }
    }
}

// The extra bits of a length or distance entry, from the bits as they stood before it. The
// entry's fields give the shifts as they stand: its bits field is below 64, and above its code
// length a length's or distance's entry holds only zeros up to bit 15. BMI2: the build for
// processors with BMI2, whose BZHI keeps the low bits in one instruction (taking the count
// from the entry's low byte as it stands; written out, since the compiler does not find it).
template <bool BMI2>
inline unsigned extra_value(uint64_t bits, FastEntry e) {
    uint64_t low;
#if defined(__x86_64__)
    if constexpr (BMI2) {
        __asm__("bzhi %q2, %1, %0" : "=r"(low) : "r"(bits), "r"(e));
    } else {
        low = bits & ((uint64_t{1} << (e & 63)) - 1);
    }
#else
    low = bits & ((uint64_t{1} << (e & 63)) - 1);
#endif
    return static_cast<unsigned>(low >> ((e >> 8) & 63));
}

template <bool LONG_CODES, bool BMI2>
[[gnu::always_inline]] inline int fast_loop(UnzipIo& io, const FastEntry* lit,
                                            const FastEntry* dist) {
    const uint8_t* p = io.in.next;
    const auto data_left =
        static_cast<std::size_t>(io.compressed_left > 0 ? io.compressed_left : 0);
    const std::size_t held = std::min(static_cast<std::size_t>(io.in.end - p), data_left);
    if (held < static_cast<std::size_t>(FAST_INPUT)) {
        return 2;
    }
    const uint8_t* const limit = p + held - FAST_INPUT;
    const uint8_t* const start = p;
    constexpr uint64_t LIT_MASK = (uint64_t{1} << FAST_LIT_WIDTH) - 1;
    constexpr uint64_t DIST_MASK = (uint64_t{1} << FAST_DIST_WIDTH) - 1;
    // After a refill all 64 bits hold the stream's next bits, although count claims only 56
    // to 63 of them (the refill loads whole words; the next refill ORs in the same bits
    // again). As bits are consumed, zeros come in from the top, so the next code's entry can
    // be looked up as long as at most 64 - FAST_LIT_WIDTH bits were consumed since the last
    // refill. The loop looks it up early, before a match is copied and before the refill at
    // its top, so that the lookup's latency overlaps other work.
    uint64_t bits = io.bit_buffer;
    unsigned count = io.bit_count;
    uint8_t* out = io.out_ptr;
    int result = 2;
    // At least 56 bits counted after a refill: enough for the longest length code of deflate
    // with its extra bits and the longest distance code with its extra bits (15 + 5 + 15 +
    // 13), or for three literals from the root (3 * 12). Deflate64 refills once more before a
    // distance.
    const auto refill = [&] {
        bits |= load_le64(p) << count;
        p += (63 - count) >> 3;
        count |= 56;
    };
    const auto consume = [&](FastEntry e) {
        bits >>= entry_bits(e);
        count -= entry_bits(e);
    };
    refill();
    FastEntry e = lit[bits & LIT_MASK];
    while (result == 2) {
        uint8_t* const out_limit = io.block_end;
        do {
            // e is the entry of the next code, looked up from bits that were held.
            refill();
            if ((e & LITERAL_BIT) != 0) {
                consume(e);
                *out++ = static_cast<uint8_t>(entry_value(e));
                e = lit[bits & LIT_MASK];
                if ((e & LITERAL_BIT) != 0) {
                    consume(e);
                    *out++ = static_cast<uint8_t>(entry_value(e));
                    e = lit[bits & LIT_MASK];
                    if ((e & LITERAL_BIT) != 0) {
                        consume(e);
                        *out++ = static_cast<uint8_t>(entry_value(e));
                        e = lit[bits & LIT_MASK];
                        continue;
                    }
                }
                refill();
            }
            if ((e & RARE_BIT) != 0) {
                if (is_kind(e, KIND_LINK)) {
                    consume(e);
                    e = lit[entry_value(e) + (bits & BIT_MASK[entry_code_bits(e)])];
                    if ((e & LITERAL_BIT) != 0) {
                        consume(e);
                        *out++ = static_cast<uint8_t>(entry_value(e));
                        e = lit[bits & LIT_MASK];
                        continue;
                    }
                }
                if ((e & RARE_BIT) != 0) {
                    if (is_kind(e, KIND_END_OF_BLOCK)) {
                        consume(e);
                        result = 0;
                    } else {
                        result = 1;
                    }
                    break;
                }
            }
            const unsigned length = entry_value(e) + extra_value<BMI2>(bits, e);
            consume(e);
            if constexpr (LONG_CODES) {
                refill();
            }

            FastEntry d = dist[bits & DIST_MASK];
            if ((d & RARE_BIT) != 0) {
                if (is_kind(d, KIND_LINK)) {
                    consume(d);
                    d = dist[entry_value(d) + (bits & BIT_MASK[entry_code_bits(d)])];
                }
                if ((d & RARE_BIT) != 0) {
                    result = 1;
                    break;
                }
            }
            const unsigned distance = entry_value(d) + extra_value<BMI2>(bits, d);
            consume(d);
            e = lit[bits & LIT_MASK];
            copy_fast(out, distance, length);
            out += length;
        } while (p <= limit && out < out_limit);
        if (result != 2 || p > limit) {
            break;
        }
        // The pending block is complete: hand it on while it is still in the cache.
        io.out_ptr = out;
        write_window_block(io);
        out = io.out_ptr;
    }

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
    // Every writer keeps the rule that a complete block does not stay pending.
    if (out >= io.block_end) {
        write_window_block(io);
    }
    return result;
}

template <bool LONG_CODES>
int inflate_fast_plain(UnzipIo& io, const FastEntry* lit, const FastEntry* dist) {
    return fast_loop<LONG_CODES, false>(io, lit, dist);
}

#if defined(__x86_64__) || defined(__i386__)

// With BMI2 the variable shifts take their count from any register and leave the flags
// alone, which saves about a tenth of the loop's instructions.
template <bool LONG_CODES>
__attribute__((target("bmi2"))) int inflate_fast_bmi2(UnzipIo& io, const FastEntry* lit,
                                                      const FastEntry* dist) {
    return fast_loop<LONG_CODES, true>(io, lit, dist);
}

bool has_bmi2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_BMI2) != 0;
}

#else

bool has_bmi2() {
    return false;
}

template <bool LONG_CODES>
int inflate_fast_bmi2(UnzipIo& io, const FastEntry* lit, const FastEntry* dist) {
    return inflate_fast_plain<LONG_CODES>(io, lit, dist);
}

#endif

template <bool LONG_CODES>
int inflate_fast(UnzipIo& io, const FastEntry* lit, const FastEntry* dist) {
    return inflate_fast_path() == FastLoopPath::bmi2
               ? inflate_fast_bmi2<LONG_CODES>(io, lit, dist)
               : inflate_fast_plain<LONG_CODES>(io, lit, dist);
}

enum class CodeResult { built, bad, empty };

// bad: a length above MAX_CODE_LENGTH, or over-subscribed lengths; empty: all lengths 0.
CodeResult make_canonical_code(const uint16_t* lengths, unsigned n, CanonicalCode& c) {
    std::fill(std::begin(c.count), std::end(c.count), 0u);
    for (unsigned s = 0; s < n; ++s) {
        if (lengths[s] > MAX_CODE_LENGTH) {
            return CodeResult::bad;
        }
        ++c.count[lengths[s]];
    }
    if (c.count[0] == n) {
        return CodeResult::empty;
    }
    c.kmin = 1;
    while (c.count[c.kmin] == 0) {
        ++c.kmin;
    }
    c.kmax = MAX_CODE_LENGTH;
    while (c.count[c.kmax] == 0) {
        --c.kmax;
    }
    // Over-subscription: at each length, the codes may not outnumber the codes still free.
    int left = 1;
    for (unsigned len = 1; len <= MAX_CODE_LENGTH; ++len) {
        left = 2 * left - static_cast<int>(c.count[len]);
        if (left < 0) {
            return CodeResult::bad;
        }
    }
    std::fill(std::begin(c.end), std::end(c.end), 0u);
    for (unsigned len = 1; len <= MAX_CODE_LENGTH; ++len) {
        c.end[len + 1] = c.end[len] + c.count[len];
    }
    c.used = c.end[MAX_CODE_LENGTH + 1];
    // Placing each symbol moves its length's start on; afterwards end[len] is where the
    // codes of length len end.
    for (unsigned s = 0; s < n; ++s) {
        if (lengths[s] != 0) {
            c.sorted[c.end[lengths[s]]++] = static_cast<uint16_t>(s);
        }
    }
    // Counting up in reversed bit order: clear the set bits from the code's last bit down to
    // the first clear one, and set that. A longer code continues from the same reversed value.
    unsigned code = 0;
    for (unsigned i = 0; i < c.used; ++i) {
        c.reversed[i] = static_cast<uint16_t>(code);
        unsigned bit = 1u << (lengths[c.sorted[i]] - 1);
        while ((code & bit) != 0) {
            code ^= bit;
            bit >>= 1;
        }
        code |= bit;
    }
    return CodeResult::built;
}

// Makes room for n entries in store; what it held before is not kept.
template <typename T>
T* table_room(TableStore<T>& store, unsigned n) {
    if (n > store.capacity) {
        std::free(store.data);
        store.data = nullptr;
        store.capacity = 0;
        store.data = static_cast<T*>(alloc_zeroed(std::size_t{n} * sizeof(T)));
        store.capacity = n;
    }
    return store.data;
}

// Codes longer than a root width share a sub-table per root index.
struct SubTable {
    unsigned first;  // its codes: first to last in canonical order
    unsigned last;
    unsigned index;  // in the root
    unsigned offset;
    unsigned width;
};

// Fills a table of root width w for a built canonical code into store and returns it (a root
// wider than the longest code repeats each code's entry all the more). entry_of(i, bits) gives
// the entry of the i-th code accounting for bits of it, link(sub) the root entry of a
// sub-table; what no code reaches holds invalid.
template <typename T, typename EntryOf, typename Link>
T* fill_table(TableStore<T>& store, const CanonicalCode& c, const uint16_t* lengths, unsigned w,
              T invalid, EntryOf entry_of, Link link) {
    const unsigned used = c.used;
    const uint16_t* const sorted = c.sorted;
    const uint16_t* const reversed = c.reversed;
    // Canonical codes with the same first w bits are consecutive in this order, and the last
    // of them is the longest, so each sub-table is as wide as that code needs beyond the root.
    // From the end of the codes of length w on, every code is longer than w.
    SubTable subs[MAX_LENGTHS];
    unsigned sub_count = 0;
    const unsigned long_codes = c.end[w];
    const unsigned root_size = 1u << w;
    unsigned total = root_size;
    for (unsigned i = long_codes; i < used;) {
        const unsigned index = reversed[i] & BIT_MASK[w];
        unsigned last = i;
        while (last + 1 < used && (reversed[last + 1] & BIT_MASK[w]) == index) {
            ++last;
        }
        const unsigned sw = lengths[sorted[last]] - w;
        subs[sub_count++] = SubTable{i, last, index, total, sw};
        total += 1u << sw;
        i = last + 1;
    }
    T* const t = table_room(store, total);

    // The root, one length at a time: the table of the codes up to length len - 1 repeats
    // in both halves of the table up to length len, and the codes of length len go in.
    const unsigned first_len = std::min(c.kmin, w);
    std::fill(t, t + (1u << first_len), invalid);
    unsigned i = 0;
    for (unsigned len = first_len; len <= w; ++len) {
        if (len > first_len) {
            std::memcpy(t + (1u << (len - 1)), t, (std::size_t{1} << (len - 1)) * sizeof *t);
        }
        for (; i < long_codes && lengths[sorted[i]] == len; ++i) {
            t[reversed[i]] = entry_of(i, len);
        }
    }
    for (unsigned k = 0; k < sub_count; ++k) {
        const SubTable& sub = subs[k];
        t[sub.index] = link(sub);
        T* const level = t + sub.offset;
        std::fill(level, level + (1u << sub.width), invalid);
        for (unsigned code = sub.first; code <= sub.last; ++code) {
            const unsigned bits = lengths[sorted[code]] - w;
            const T e = entry_of(code, bits);
            for (unsigned x = reversed[code] >> w; x < 1u << sub.width; x += 1u << bits) {
                level[x] = e;
            }
        }
    }
    return t;
}

// The careful table of a built canonical code, with the arguments of build_decode_table.
DecodeEntry* careful_table(TableStore<DecodeEntry>& store, const CanonicalCode& c,
                           const uint16_t* lengths, unsigned simple_count, const uint16_t* bases,
                           const uint8_t* extras, unsigned* width) {
    const unsigned w = std::min({*width, c.kmax, MAX_ROOT_WIDTH});
    *width = w;
    const auto entry_of = [&](unsigned i, unsigned bits) {
        const unsigned s = c.sorted[i];
        if (s < simple_count) {
            return DecodeEntry{s < 256 ? OP_LITERAL : OP_END_OF_BLOCK, static_cast<uint8_t>(bits),
                               static_cast<uint16_t>(s < 256 ? s : 0)};
        }
        return DecodeEntry{extras[s - simple_count], static_cast<uint8_t>(bits),
                           bases[s - simple_count]};
    };
    const auto link = [&](const SubTable& sub) {
        return DecodeEntry{static_cast<uint8_t>(OP_LINK + sub.width), static_cast<uint8_t>(w),
                           static_cast<uint16_t>(sub.offset)};
    };
    return fill_table(store, c, lengths, w, DecodeEntry{OP_INVALID, 0, 0}, entry_of, link);
}

// The fast table of a built canonical code, with the arguments of build_fast_table.
FastEntry* fast_table(TableStore<FastEntry>& store, const CanonicalCode& c, const uint16_t* lengths,
                      unsigned simple_count, const uint16_t* bases, const uint8_t* extras,
                      unsigned* width) {
    // Not narrowed to the longest code: the fast loop takes its roots' widths as constants.
    const unsigned w = std::min(*width, MAX_FAST_WIDTH);
    *width = w;
    const auto entry_of = [&](unsigned i, unsigned bits) {
        const unsigned s = c.sorted[i];
        if (s < simple_count) {
            return s < 256 ? make_entry(KIND_LITERAL, bits, bits, s)
                           : make_entry(KIND_END_OF_BLOCK, bits, bits, 0);
        }
        const unsigned extra = extras[s - simple_count];
        return extra == OP_INVALID
                   ? INVALID_ENTRY
                   : make_entry(KIND_BASE, bits + extra, bits, bases[s - simple_count]);
    };
    const auto link = [&](const SubTable& sub) {
        return make_entry(KIND_LINK, w, sub.width, sub.offset);
    };
    return fill_table(store, c, lengths, w, INVALID_ENTRY, entry_of, link);
}

// The canonical code of n lengths, and the table build(store, code) makes of it in storage
// of its own, for the callers of build_decode_table and build_fast_table.
template <typename T, typename Build>
int build_own_table(const uint16_t* lengths, unsigned n, T** table, unsigned* width, Build build) {
    *table = nullptr;
    CanonicalCode canon;
    const CodeResult made = make_canonical_code(lengths, n, canon);
    if (made == CodeResult::bad) {
        return 1;
    }
    if (made == CodeResult::empty) {
        *width = 0;
        return 0;
    }
    TableStore<T> own;
    *table = build(own, canon);
    return 0;
}

}  // namespace

// Constant-initialised (the fixed codes below hold them from before main).
constinit const DeflateFormat DEFLATE_FORMAT = {LENGTH_BASE, LENGTH_EXTRA, DIST_BASE,
                                                DIST_EXTRA,  30,           false};
constinit const DeflateFormat DEFLATE64_FORMAT = {
    LENGTH_BASE64, LENGTH_EXTRA64, DIST_BASE64, DIST_EXTRA64, 32, true};

int build_decode_table(const uint16_t* lengths, unsigned n, unsigned simple_count,
                       const uint16_t* bases, const uint8_t* extras, DecodeEntry** table,
                       unsigned* width) {
    return build_own_table(
        lengths, n, table, width, [&](TableStore<DecodeEntry>& own, const CanonicalCode& canon) {
            return careful_table(own, canon, lengths, simple_count, bases, extras, width);
        });
}

void free_decode_table(DecodeEntry* table) {
    std::free(table);
}

int build_fast_table(const uint16_t* lengths, unsigned n, unsigned simple_count,
                     const uint16_t* bases, const uint8_t* extras, FastEntry** table,
                     unsigned* width) {
    return build_own_table(
        lengths, n, table, width, [&](TableStore<FastEntry>& own, const CanonicalCode& canon) {
            return fast_table(own, canon, lengths, simple_count, bases, extras, width);
        });
}

void free_fast_table(FastEntry* table) {
    std::free(table);
}

FastLoopPath inflate_fast_path() {
    return detected_once<has_bmi2>() && cpu_features_allowed(CPU_BMI2) ? FastLoopPath::bmi2
                                                                       : FastLoopPath::plain;
}

int build_block_codes(BlockCodes& codes) {
    if (make_canonical_code(codes.lit_lengths, codes.lit_count, codes.lit_code) !=
        CodeResult::built) {
        return 1;
    }
    const CodeResult dist =
        make_canonical_code(codes.dist_lengths, codes.dist_count, codes.dist_code);
    if (dist == CodeResult::bad) {
        return 1;
    }
    codes.dist_empty = dist == CodeResult::empty;
    codes.fast_lit_width = FAST_LIT_WIDTH;
    const DeflateFormat& f = codes.format;
    codes.fast_lit = fast_table(codes.store.fast_lit, codes.lit_code, codes.lit_lengths, 257,
                                f.length_base, f.length_extra, &codes.fast_lit_width);
    codes.fast_dist_width = FAST_DIST_WIDTH;
    if (codes.dist_empty) {
        codes.fast_dist = nullptr;
        codes.fast_dist_width = 0;
    } else {
        codes.fast_dist = fast_table(codes.store.fast_dist, codes.dist_code, codes.dist_lengths, 0,
                                     f.dist_base, f.dist_extra, &codes.fast_dist_width);
    }
    return 0;
}

namespace {

// Builds the careful tables of codes the fast tables were built from (so the lengths are
// known to be sound).
void build_careful(BlockCodes& codes) {
    const DeflateFormat& f = codes.format;
    codes.lit = careful_table(codes.store.lit, codes.lit_code, codes.lit_lengths, 257,
                              f.length_base, f.length_extra, &codes.lit_width);
    if (codes.dist_empty) {
        codes.dist = nullptr;
        codes.dist_width = 0;
    } else {
        codes.dist = careful_table(codes.store.dist, codes.dist_code, codes.dist_lengths, 0,
                                   f.dist_base, f.dist_extra, &codes.dist_width);
    }
    codes.careful_built = true;
}

// When the fast loop stopped at the end of a file stream's buffer with more of the member's
// data in the file, moves the rest of the buffer to its start and refills it; true when the
// fast loop can go on.
bool top_up_input(UnzipIo& io) {
    const auto held = static_cast<std::size_t>(io.in.end - io.in.next);
    if (io.in.file == nullptr || io.compressed_left <= 0 ||
        held >= static_cast<std::size_t>(io.compressed_left) || io.in.next == io.in.buffer) {
        return false;
    }
    const std::size_t now = in_top_up(io);
    return std::min(now, static_cast<std::size_t>(io.compressed_left)) >=
           static_cast<std::size_t>(FAST_INPUT);
}

// The code lengths of fixed blocks: 8, 9, 7 and 8 bits for the literal/length ranges, and
// distance codes of 5 bits: 30 of them in deflate (the codes 30 and 31 stay unassigned and
// decode as invalid), all 32 in Deflate64.
struct FixedLengths {
    uint16_t lengths[MAX_LIT_CODES + MAX_DIST_CODES];
    constexpr FixedLengths() : lengths() {
        for (unsigned s = 0; s < MAX_LIT_CODES + MAX_DIST_CODES; ++s) {
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : s < 288 ? 8 : 5;
        }
    }
};
constexpr FixedLengths FIXED_LENGTHS;

// The codes of fixed blocks never change: a state makes them once per format, with their
// tables.
struct FixedCodes {
    CodeTables tables;
    BlockCodes codes;
    bool built = false;

    explicit FixedCodes(const DeflateFormat& format)
        : codes(format, FIXED_LENGTHS.lengths, 288, FIXED_LENGTHS.lengths + 288,
                format.fixed_dist_count, FIXED_LIT_WIDTH, FIXED_DIST_WIDTH, tables) {}
};

// Releases what a table storage holds (it may hold nothing) and leaves it empty.
template <typename T>
void free_store(TableStore<T>& store) {
    std::free(store.data);
    store = TableStore<T>{};
}

void free_tables(CodeTables& tables) {
    free_store(tables.fast_lit);
    free_store(tables.fast_dist);
    free_store(tables.lit);
    free_store(tables.dist);
}

}  // namespace

// The tables of one decompression state.
struct InflateTables {
    // Those of dynamic blocks, and of a dynamic header's code lengths.
    CodeTables dynamic;
    TableStore<DecodeEntry> code_length;
    // The fixed codes of deflate and of Deflate64.
    FixedCodes fixed;
    FixedCodes fixed64;

    InflateTables() : fixed(DEFLATE_FORMAT), fixed64(DEFLATE64_FORMAT) {}
};

InflateTables* make_inflate_tables() {
    return new (alloc_zeroed(sizeof(InflateTables))) InflateTables();
}

void free_inflate_tables(InflateTables* tables) {
    if (tables == nullptr) {
        return;
    }
    free_tables(tables->dynamic);
    free_store(tables->code_length);
    free_tables(tables->fixed.tables);
    free_tables(tables->fixed64.tables);
    std::free(tables);
}

namespace {

// Input bytes that the lengths of a dynamic header can take at most: each of up to
// MAX_LENGTHS code-length codes of up to 7 bits with up to 7 extra bits, and a code's
// lookahead of 7 bits past the last.
constexpr int64_t HEADER_INPUT = (MAX_LENGTHS * (7 + 7) + 7 + 7) / 8;

// Reads the n code lengths of a dynamic header with the code-length code cl; 0 when read, 1
// on bad data.
template <typename Bits>
int read_code_lengths(Bits& b, const DecodeEntry* cl, unsigned cl_width, uint16_t* lengths,
                      unsigned n) {
    // The loop rewrites every one of the n >= 258 lengths, the 19 of the code-length code
    // included.
    unsigned i = 0;
    uint16_t previous = 0;
    while (i < n) {
        const DecodeEntry e = decode_with(b, cl, cl_width);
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
        const unsigned extra = j == 16 ? 2 : j == 17 ? 3 : 7;
        const unsigned r = b.look(extra) + (j == 18 ? 11 : 3);
        b.take(extra);
        const uint16_t fill = j == 16 ? previous : 0;
        if (i + r > n) {
            return 1;
        }
        std::fill(lengths + i, lengths + i + r, fill);
        i += r;
        previous = fill;
    }
    return 0;
}

}  // namespace

int inflate_codes(UnzipIo& io, BlockCodes& codes) {
    // A block of literals only may have no distance codes at all; a match in it is invalid.
    const FastEntry* const fast_dist =
        codes.fast_dist != nullptr ? codes.fast_dist : NO_FAST_CODES.entries;
    for (;;) {
        const int fast = codes.format.long_codes
                             ? inflate_fast<true>(io, codes.fast_lit, fast_dist)
                             : inflate_fast<false>(io, codes.fast_lit, fast_dist);
        if (fast != 2) {
            return fast;
        }
        if (top_up_input(io)) {
            continue;
        }
        if (!codes.careful_built) {
            build_careful(codes);
        }
        const DecodeEntry* const dist = codes.dist != nullptr ? codes.dist : NO_CODES;
        DecodeEntry e = decode_slow(io, codes.lit, codes.lit_width);
        if (e.op == OP_INVALID) {
            return 1;
        }
        if (e.op == OP_LITERAL) {
            put_byte(io, static_cast<uint8_t>(e.value));
            continue;
        }
        if (e.op == OP_END_OF_BLOCK) {
            return 0;
        }
        const unsigned length = e.value + inflate_bits(io, e.op);
        e = decode_slow(io, dist, codes.dist_width);
        if (e.op == OP_INVALID) {
            return 1;
        }
        const unsigned distance = e.value + inflate_bits(io, e.op);
        copy_match(io, distance, length);
    }
}

int inflate_fixed(UnzipIo& io, const DeflateFormat& format) {
    InflateTables& tables = *io.inflate_tables;
    FixedCodes& fixed = format.long_codes ? tables.fixed64 : tables.fixed;
    if (!fixed.built) {
        if (build_block_codes(fixed.codes) != 0) {
            return 1;
        }
        fixed.built = true;
    }
    return inflate_codes(io, fixed.codes);
}

int inflate_dynamic(UnzipIo& io, const DeflateFormat& format) {
    InflateTables& tables = *io.inflate_tables;
    const unsigned nl = inflate_bits(io, 5) + 257;
    const unsigned nd = inflate_bits(io, 5) + 1;
    const unsigned nb = inflate_bits(io, 4) + 4;
    // Large enough for every count the header can give (288 + 32), so no header is refused
    // for its counts; symbols that must not occur are invalid codes.
    uint16_t lengths[MAX_LENGTHS] = {};
    for (unsigned j = 0; j < nb; ++j) {
        lengths[CODE_LENGTH_ORDER[j]] = static_cast<uint16_t>(inflate_bits(io, 3));
    }
    const unsigned n = nl + nd;
    {
        CanonicalCode canon;
        if (make_canonical_code(lengths, 19, canon) != CodeResult::built) {
            return 1;
        }
        unsigned cl_width = 7;
        const DecodeEntry* const cl =
            careful_table(tables.code_length, canon, lengths, 19, nullptr, nullptr, &cl_width);
        // Most headers lie wholly in the input buffer: then their lengths are read from
        // bits held in a word of the loop's own.
        const auto held = std::min<int64_t>(io.in.end - io.in.next,
                                            io.compressed_left > 0 ? io.compressed_left : 0);
        if (held >= HEADER_INPUT) {
            HeldBits b{io};
            const int bad = read_code_lengths(b, cl, cl_width, lengths, n);
            b.finish();
            if (bad != 0) {
                return 1;
            }
        } else {
            CarefulBits b{io};
            if (read_code_lengths(b, cl, cl_width, lengths, n) != 0) {
                return 1;
            }
        }
    }
    BlockCodes codes(format, lengths, nl, lengths + nl, nd, DYNAMIC_LIT_WIDTH, DYNAMIC_DIST_WIDTH,
                     tables.dynamic);
    if (build_block_codes(codes) != 0) {
        return 1;
    }
    return inflate_codes(io, codes);
}

namespace {

// A member's blocks, from its first to its last (or to one that fails).
void inflate_blocks(UnzipIo& io, const DeflateFormat& format) {
    io.overrun_allowance = static_cast<int16_t>(-io.overrun_allowance);
    int stop = 0;
    while (stop == 0) {
        const unsigned last = inflate_bits(io, 1);
        const unsigned type = inflate_bits(io, 2);
        if (type == 0) {
            drop_bits(io, io.bit_count % 8);
            unsigned length = inflate_bits(io, 16);
            inflate_bits(io, 16);  // NLEN, the complement of LEN, is not compared.
            // Whole bytes the bit reader already holds are the first bytes of the block.
            while (length > 0 && io.bit_count >= 8) {
                put_byte(io, static_cast<uint8_t>(io.bit_buffer));
                drop_bits(io, 8);
                --length;
            }
            // A block longer than the member's remaining data would copy bytes that belong to
            // whatever follows the member in the archive.
            if (static_cast<int64_t>(length) > io.compressed_left) {
                fail_member(io, ERR_DATA_INTEGRITY);
            }
            copy_raw(io, length);
            stop = static_cast<int>(last);
        } else if (type == 1 || type == 2) {
            // A Huffman block that meets bad data (an invalid code, lengths that do not make a
            // code) ends the member here as if it had been the last block, and nothing is
            // reported yet: the output so far is flushed by unpack_member, and check_member
            // fails the member, with ERR_DATA_INTEGRITY when compressed bytes are left unread,
            // else with ERR_CRC (or ERR_DATA_INTEGRITY for output short of the declared size).
            const int bad = type == 1 ? inflate_fixed(io, format) : inflate_dynamic(io, format);
            stop = static_cast<int>(last) | bad;
        } else {
            fail_member(io, ERR_DATA_INTEGRITY);
        }
    }
}

}  // namespace

void inflate_member(UnzipIo& io, uint16_t flags) {
    if (member_refused(8, flags)) {
        fail_decode(io, ERR_UNSUPPORTED);
    }
    inflate_blocks(io, DEFLATE_FORMAT);
}

void inflate64_member(UnzipIo& io, uint16_t flags) {
    if (member_refused(9, flags)) {
        fail_decode(io, ERR_UNSUPPORTED);
    }
    inflate_blocks(io, DEFLATE64_FORMAT);
}
