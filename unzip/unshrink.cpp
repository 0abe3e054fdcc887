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

// State of the member being decoded.
LzwSlot* slots;
unsigned free_position;

void advance_free_position(unsigned from) {
    free_position = from;
    while (free_position < TABLE_SLOTS && slots[free_position].prefix != FREE_SLOT) {
        ++free_position;
    }
}

// Frees the strings below the free position that no other string there extends.
void partial_clear() {
    for (unsigned s = FIRST_STRING; s < free_position; ++s) {
        slots[s].prefix = static_cast<uint16_t>(slots[s].prefix | REMOVABLE);
    }
    for (unsigned s = FIRST_STRING; s < free_position; ++s) {
        const unsigned p = slots[s].prefix & ~unsigned{REMOVABLE};
        // Only the slots marked above carry the mark; the others are left as they are.
        if (p >= FIRST_STRING && p < free_position) {
            slots[p].prefix = static_cast<uint16_t>(slots[p].prefix & ~unsigned{REMOVABLE});
        }
    }
    for (unsigned s = FIRST_STRING; s < free_position; ++s) {
        if ((slots[s].prefix & REMOVABLE) != 0) {
            slots[s].prefix = FREE_SLOT;
        }
    }
    advance_free_position(FIRST_STRING);
}

}  // namespace

void unshrink_member() {
    const ZeroedArray<LzwSlot> table = alloc_zeroed_array<LzwSlot>(TABLE_SLOTS);
    const ZeroedArray<uint8_t> stack = alloc_zeroed_array<uint8_t>(TABLE_SLOTS);
    slots = table.get();
    for (unsigned s = FIRST_STRING; s < TABLE_SLOTS; ++s) {
        slots[s].prefix = FREE_SLOT;
    }
    free_position = FIRST_STRING;
    unsigned code_size = FIRST_CODE_SIZE;

    uint16_t previous = get_bits(code_size);
    if (previous == END_MARK) {
        return;
    }
    if (previous > 0xFF) {
        // A stream begins with a byte; anything else is damage.
        fail_member(ERR_DATA_INTEGRITY);
    }
    uint8_t first_byte = static_cast<uint8_t>(previous);
    put_byte(first_byte);

    uint8_t* const stack_end = stack.get() + TABLE_SLOTS;
    for (;;) {
        const uint16_t code = get_bits(code_size);
        if (code == END_MARK) {
            return;
        }
        if (code == ESCAPE) {
            const uint16_t sub = get_bits(code_size);
            if (sub == GROW_CODE_SIZE && code_size < MAX_CODE_SIZE) {
                ++code_size;
            } else if (sub == PARTIAL_CLEAR) {
                partial_clear();
            } else {
                // The data ended after the escape, or asked for something shrink never does.
                fail_member(ERR_DATA_INTEGRITY);
            }
            continue;
        }
        if (code <= 0xFF) {
            first_byte = static_cast<uint8_t>(code);
            put_byte(first_byte);
        } else {
            uint8_t* sp = stack_end;
            unsigned walk = code;
            if (slots[code].prefix == FREE_SLOT) {
                // The string the compressor defined with this very code: the previous
                // string followed by its own first byte. Only the slot about to be filled
                // can be such a code.
                if (code != free_position) {
                    fail_member(ERR_DATA_INTEGRITY);
                }
                *--sp = first_byte;
                walk = previous;
            }
            while (walk > 0xFF) {
                // A chain through a free slot, or one longer than the table (a loop), does
                // not come from a shrink compressor. Two places are kept for this suffix
                // and the first byte.
                if (slots[walk].prefix == FREE_SLOT || sp - stack.get() < 2) {
                    fail_member(ERR_DATA_INTEGRITY);
                }
                *--sp = slots[walk].suffix;
                walk = slots[walk].prefix;
            }
            first_byte = static_cast<uint8_t>(walk);
            *--sp = first_byte;
            put_bytes(sp, static_cast<std::size_t>(stack_end - sp));
        }
        // The new string: the previous string extended by this one's first byte. With no
        // free slot left it is not kept (only a partial clear makes room).
        if (free_position < TABLE_SLOTS) {
            slots[free_position].prefix = previous;
            slots[free_position].suffix = first_byte;
            advance_free_position(free_position + 1);
        }
        previous = code;
    }
}
