// explode.cpp - implode (ZIP method 6): Shannon-Fano coded literals and matches over a 4 KiB
// or 8 KiB dictionary, with two or three code trees stored at the start of the data.
#include <algorithm>

#include "unzip/decoder.h"
#include "unzip/zeroed_block.h"

namespace {

// One value of a code table.
struct SfEntry {
    uint8_t bit_length;  // 1 to 16; 0 when the stored tree did not describe the value
    uint8_t value;       // a byte (literal tree) or 0 to 63 (length and distance trees)
    uint16_t code;       // the code, first stream bit in bit 0
};

constexpr unsigned LITERAL_VALUES = 256;
constexpr unsigned LENGTH_VALUES = 64;
constexpr unsigned DISTANCE_VALUES = 64;

// The length value that is followed by an 8-bit addition.
constexpr uint16_t LONG_LENGTH = 63;

uint16_t reverse16(uint16_t code) {
    uint16_t r = 0;
    for (int i = 0; i < 16; ++i) {
        r = static_cast<uint16_t>((r << 1) | (code & 1));
        code = static_cast<uint16_t>(code >> 1);
    }
    return r;
}

// Loads a stored tree into table (count entries). Returns 0, or END_MARK when the data ran
// out inside the tree. A tree that describes more values than the table holds has the
// excess ignored (its bytes are still read, so the data that follows stays in step).
uint16_t load_sf_tree(UnzipIo& io, SfEntry* table, unsigned count) {
    const uint16_t k = read_raw_byte(io);
    if (k == END_MARK) {
        return END_MARK;
    }
    unsigned filled = 0;
    for (unsigned i = 0; i <= k; ++i) {
        const uint16_t b = read_raw_byte(io);
        if (b == END_MARK) {
            return END_MARK;
        }
        const auto length = static_cast<uint8_t>((b & 0x0F) + 1);
        const unsigned run = (b >> 4) + 1u;
        for (unsigned r = 0; r < run && filled < count; ++r, ++filled) {
            table[filled].bit_length = length;
            table[filled].value = static_cast<uint8_t>(filled);
        }
    }
    std::sort(table, table + count, [](const SfEntry& a, const SfEntry& b) {
        return a.bit_length != b.bit_length ? a.bit_length < b.bit_length : a.value < b.value;
    });
    // Codes are handed out from the longest to the shortest, in 16-bit arithmetic: each
    // code is the previous one plus one unit of the previous code's length.
    uint16_t code = 0;
    uint32_t increment = 0;
    uint8_t last_length = 0;
    for (unsigned i = count; i-- > 0;) {
        code = static_cast<uint16_t>(code + increment);
        if (table[i].bit_length != last_length) {
            last_length = table[i].bit_length;
            increment = uint32_t{1} << (16 - last_length);
        }
        table[i].code = reverse16(code);
    }
    return 0;
}

// Reads one code of a loaded table bit by bit; returns its value, or END_MARK when the data
// runs out. Bits that match no code of the table (damaged trees) also give END_MARK, which
// ends the member's decoding like the end of its data.
uint16_t decode_sf(UnzipIo& io, const SfEntry* table, unsigned count) {
    unsigned n = 0;
    unsigned acc = 0;
    unsigned pos = 0;
    for (;;) {
        const uint16_t b = get_bits(io, 1);
        if (b == END_MARK) {
            return END_MARK;
        }
        acc |= unsigned{b} << n;
        ++n;
        while (pos < count && table[pos].bit_length <= n) {
            if (table[pos].bit_length == n && table[pos].code == acc) {
                return table[pos].value;
            }
            ++pos;
        }
        if (pos == count) {
            return END_MARK;
        }
    }
}

}  // namespace

void explode_member(UnzipIo& io, uint16_t flags) {
    const ZeroedArray<SfEntry> tables =
        alloc_zeroed_array<SfEntry>(LITERAL_VALUES + LENGTH_VALUES + DISTANCE_VALUES);
    SfEntry* const literals = tables.get();
    SfEntry* const lengths = literals + LITERAL_VALUES;
    SfEntry* const distances = lengths + LENGTH_VALUES;
    const unsigned low_bits = (flags & 0x0002) != 0 ? 7 : 6;
    const bool literal_tree = (flags & 0x0004) != 0;
    const unsigned min_match = literal_tree ? 3 : 2;

    // The results are not looked at: data that ends inside the trees ends decoding at the
    // first read below.
    if (literal_tree) {
        load_sf_tree(io, literals, LITERAL_VALUES);
    }
    load_sf_tree(io, lengths, LENGTH_VALUES);
    load_sf_tree(io, distances, DISTANCE_VALUES);

    for (;;) {
        const uint16_t flag = get_bits(io, 1);
        if (flag == END_MARK) {
            return;
        }
        if (flag == 1) {
            const uint16_t c =
                literal_tree ? decode_sf(io, literals, LITERAL_VALUES) : get_bits(io, 8);
            if (c == END_MARK) {
                return;
            }
            put_byte(io, static_cast<uint8_t>(c));
            continue;
        }
        const uint16_t low = get_bits(io, low_bits);
        if (low == END_MARK) {
            return;
        }
        const uint16_t high = decode_sf(io, distances, DISTANCE_VALUES);
        if (high == END_MARK) {
            return;
        }
        uint16_t length = decode_sf(io, lengths, LENGTH_VALUES);
        if (length == END_MARK) {
            return;
        }
        if (length == LONG_LENGTH) {
            const uint16_t more = get_bits(io, 8);
            if (more == END_MARK) {
                return;
            }
            length = static_cast<uint16_t>(length + more);
        }
        copy_match(io, ((unsigned{high} << low_bits) | low) + 1u, length + min_match);
    }
}
