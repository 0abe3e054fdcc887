// inflate.h - the deflate decoder's lookup tables and block routines (inflate_member's parts).
#pragma once

#include <cstdint>

// One entry of a lookup table, indexed by the next bits of the stream (first bit in bit 0),
// packed into 32 bits so that the decoder takes what it needs with shifts and masks:
//   bits 0-7    the bits the entry accounts for: its code and the extra bits of a length or
//               distance; for a link, the root width
//   bits 8-11   the length of the entry's code at its table's level; for a link, the index
//               width of the sub-table
//   bits 12-15  the kind (KIND_*)
//   bits 16-31  the value: a literal, a length or distance base, or a link's sub-table
//               offset from the root
using DecodeEntry = uint32_t;

// No code, or a symbol that must not occur; an all-zero entry is one.
constexpr unsigned KIND_INVALID = 0x0;
// A length or distance: value is the base, followed by (entry bits - code bits) extra bits.
constexpr unsigned KIND_BASE = 0x1;
constexpr unsigned KIND_END_OF_BLOCK = 0x2;
// The code goes on in the sub-table at value, indexed by code-bits further bits.
constexpr unsigned KIND_LINK = 0x3;
constexpr unsigned KIND_LITERAL = 0x8;

constexpr unsigned entry_bits(DecodeEntry e) {
    return e & 0xFF;
}
constexpr unsigned entry_code_bits(DecodeEntry e) {
    return (e >> 8) & 0xF;
}
constexpr unsigned entry_kind(DecodeEntry e) {
    return (e >> 12) & 0xF;
}
constexpr unsigned entry_value(DecodeEntry e) {
    return e >> 16;
}

// In an extras table: the symbol must not occur (its entries are KIND_INVALID).
constexpr uint8_t EXTRA_INVALID = 99;

// Longest code length deflate uses.
constexpr unsigned MAX_CODE_LENGTH = 15;
// Widest root table the builder makes (the widest that inflate asks for).
constexpr unsigned MAX_ROOT_WIDTH = 11;

// Builds the lookup table of n code lengths (0 to 15; 0 = symbol unused). Symbols below
// simple_count are literals (below 256) or the end of block (256); symbol s from simple_count
// on gets extras[s - simple_count] extra bits and the base bases[s - simple_count] (bases and
// extras may be null when every symbol is simple). width: the root width wanted in, the width
// used out (narrowed to the longest code length and to MAX_ROOT_WIDTH). Returns 0 when built,
// with *table to be released by free_decode_table; 1 when the lengths are over-subscribed or
// out of range. Lengths that are all zero give a null table of width 0. Incomplete codes are
// built; their unassigned codes decode as KIND_INVALID.
int build_decode_table(const uint16_t* lengths, unsigned n, unsigned simple_count,
                       const uint16_t* bases, const uint8_t* extras, DecodeEntry** table,
                       unsigned* width);
// Releases a table from build_decode_table (null is allowed).
void free_decode_table(DecodeEntry* table);

// Block decoders; each returns 0 when its block was decoded, 1 on bad data.
int inflate_fixed();
int inflate_dynamic();
// Decodes literals and matches up to the end-of-block code (0) or an invalid code (1).
int inflate_codes(const DecodeEntry* lit_table, const DecodeEntry* dist_table, unsigned lit_width,
                  unsigned dist_width);
