// unshrink.cpp - shrink (ZIP method 1): LZW with codes of 9 to 13 bits, grown and partially
// cleared only on the compressor's say (the escape code 256 followed by 1 or 2).
//
// Damaged data can ask for things a shrink stream never holds: a code size past 13 bits, an
// unknown escape, a code naming a string that does not exist, a prefix chain that loops. Each
// of these ends the run with ERR_DATA_INTEGRITY, after the output so far has been written.
#include "unzip/decoder.h"
#include "unzip/zeroed_block.h"

namespace {

// One slot of the string table.
struct LzwSlot {
    uint16_t prefix;  // code of the string this one extends; FREE_SLOT when unused
    uint8_t suffix;   // last byte of the string
};

// Slots 0 to 8192: codes 0 to 255 are the bytes, 256 the escape, 257 on the strings.
constexpr unsigned TABLE_SLOTS = 8193;
constexpr unsigned FIRST_STRING = 257;
constexpr uint16_t ESCAPE = 256;
constexpr uint16_t FREE_SLOT = 0xFFFF;
// During a partial clear: the slot may be removed.
constexpr uint16_t REMOVABLE = 0x8000;
constexpr unsigned FIRST_CODE_SIZE = 9;
constexpr unsigned MAX_CODE_SIZE = 13;
// Sub-codes after the escape.
constexpr uint16_t GROW_CODE_SIZE = 1;
constexpr uint16_t PARTIAL_CLEAR = 2;

// The string table of the member being decoded.
struct Strings {
    LzwSlot* slots;
    unsigned free_position;
};

void advance_free_position(Strings& t, unsigned from) {
    t.free_position = from;
    while (t.free_position < TABLE_SLOTS && t.slots[t.free_position].prefix != FREE_SLOT) {
        ++t.free_position;
    }
}

// Frees the strings below the free position that no other string there extends.
void partial_clear(Strings& t) {
    for (unsigned s = FIRST_STRING; s < t.free_position; ++s) {
        t.slots[s].prefix = static_cast<uint16_t>(t.slots[s].prefix | REMOVABLE);
    }
    for (unsigned s = FIRST_STRING; s < t.free_position; ++s) {
        const unsigned p = t.slots[s].prefix & ~unsigned{REMOVABLE};
        // Only the t.slots marked above carry the mark; the others are left as they are.
        if (p >= FIRST_STRING && p < t.free_position) {
            t.slots[p].prefix = static_cast<uint16_t>(t.slots[p].prefix & ~unsigned{REMOVABLE});
        }
    }
    for (unsigned s = FIRST_STRING; s < t.free_position; ++s) {
        if ((t.slots[s].prefix & REMOVABLE) != 0) {
            t.slots[s].prefix = FREE_SLOT;
        }
    }
    advance_free_position(t, FIRST_STRING);
}

}  // namespace

void unshrink_member(UnzipIo& io) {
    const ZeroedArray<LzwSlot> table = alloc_zeroed_array<LzwSlot>(TABLE_SLOTS);
    const ZeroedArray<uint8_t> stack = alloc_zeroed_array<uint8_t>(TABLE_SLOTS);
    Strings t{table.get(), FIRST_STRING};
    for (unsigned s = FIRST_STRING; s < TABLE_SLOTS; ++s) {
        t.slots[s].prefix = FREE_SLOT;
    }
    unsigned code_size = FIRST_CODE_SIZE;

    uint16_t previous = get_bits(io, code_size);
    if (previous == END_MARK) {
        return;
    }
    if (previous > 0xFF) {
        // A stream begins with a byte; anything else is damage.
        fail_member(io, ERR_DATA_INTEGRITY);
    }
    uint8_t first_byte = static_cast<uint8_t>(previous);
    put_byte(io, first_byte);

    uint8_t* const stack_end = stack.get() + TABLE_SLOTS;
    for (;;) {
        const uint16_t code = get_bits(io, code_size);
        if (code == END_MARK) {
            return;
        }
        if (code == ESCAPE) {
            const uint16_t sub = get_bits(io, code_size);
            if (sub == GROW_CODE_SIZE && code_size < MAX_CODE_SIZE) {
                ++code_size;
            } else if (sub == PARTIAL_CLEAR) {
                partial_clear(t);
            } else {
                // The data ended after the escape, or asked for something shrink never does.
                fail_member(io, ERR_DATA_INTEGRITY);
            }
            continue;
        }
        if (code <= 0xFF) {
            first_byte = static_cast<uint8_t>(code);
            put_byte(io, first_byte);
        } else {
            uint8_t* sp = stack_end;
            unsigned walk = code;
            if (t.slots[code].prefix == FREE_SLOT) {
                // The string the compressor defined with this very code: the previous
                // string followed by its own first byte. Only the slot about to be filled
                // can be such a code.
                if (code != t.free_position) {
                    fail_member(io, ERR_DATA_INTEGRITY);
                }
                *--sp = first_byte;
                walk = previous;
            }
            while (walk > 0xFF) {
                // A chain through a free slot, or one longer than the table (a loop), does
                // not come from a shrink compressor. Two places are kept for this suffix
                // and the first byte.
                if (t.slots[walk].prefix == FREE_SLOT || sp - stack.get() < 2) {
                    fail_member(io, ERR_DATA_INTEGRITY);
                }
                *--sp = t.slots[walk].suffix;
                walk = t.slots[walk].prefix;
            }
            first_byte = static_cast<uint8_t>(walk);
            *--sp = first_byte;
            put_bytes(io, sp, static_cast<std::size_t>(stack_end - sp));
        }
        // The new string: the previous string extended by this one's first byte. With no
        // free slot left it is not kept (only a partial clear makes room).
        if (t.free_position < TABLE_SLOTS) {
            t.slots[t.free_position].prefix = previous;
            t.slots[t.free_position].suffix = first_byte;
            advance_free_position(t, t.free_position + 1);
        }
        previous = code;
    }
}
