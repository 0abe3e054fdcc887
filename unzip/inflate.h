// inflate.h - the deflate decoder's lookup tables and block routines (inflate_member's parts).
#pragma once

#include <cstdint>

// One entry of a lookup table, indexed by the next bits of the stream (first bit in bit 0).
struct DecodeEntry {
    // OP_LITERAL: value is the byte. OP_END_OF_BLOCK. 0 to 13: a length or distance whose
    // base is value, followed by op extra bits. OP_LINK + k (k = 1 to 15): the code goes on
    // in the sub-table that starts value entries after the root, indexed by k further bits.
    // OP_INVALID: no code, or a symbol that must not occur.
    uint8_t op;
    // Code bits this entry accounts for at its table's level (for a link: the root width).
    uint8_t bits;
    uint16_t value;
};

constexpr uint8_t OP_END_OF_BLOCK = 15;
constexpr uint8_t OP_LITERAL = 16;
constexpr uint8_t OP_LINK = 16;
constexpr uint8_t OP_INVALID = 99;

// Longest code length deflate uses.
constexpr unsigned MAX_CODE_LENGTH = 15;
// Widest root table the builder makes (the widest that inflate asks for).
constexpr unsigned MAX_ROOT_WIDTH = 9;

// Builds the lookup table of n code lengths (0 to 15; 0 = symbol unused). Symbols below
// simple_count are literals (below 256) or the end of block (256); symbol s from simple_count
// on gets op extras[s - simple_count] and value bases[s - simple_count] (bases and extras may
// be null when every symbol is simple). width: the root width wanted in, the width used out
// (narrowed to the longest code length and to MAX_ROOT_WIDTH). Returns 0 when built, with *table to
// be released by free_decode_table; 1 when the lengths are over-subscribed or out of range. Lengths
// that are all zero give a null table of width 0. Incomplete codes are built; their unassigned
// codes decode as OP_INVALID.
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
