// inflate.h - the deflate decoder's lookup tables and block routines (inflate_member's parts).
//
// Each Huffman block has two sets of tables for the same codes. The fast loop, which runs
// while plenty of the member's data lies ahead, uses wide tables of packed entries. The
// careful loop, which decodes one code at a time near the end of the data (or of a file
// stream's buffer), uses the narrower tables of the block kinds' own widths; how many bits
// it looks ahead and in which steps it consumes them decide what a truncated member reports,
// so those tables stay exactly as they are.
#pragma once

#include <cstdint>

// Careful tables ------------------------------------------------------------------------------

// One entry of a lookup table, indexed by the next bits of the stream (first bit in bit 0).
struct DecodeEntry {
    // 0 to MAX_EXTRA_BITS: a length or distance whose base is value, followed by op extra
    // bits. OP_LITERAL: value is the byte. OP_END_OF_BLOCK. OP_LINK + k (k = 1 to 15, see
    // is_link): the code goes on in the sub-table that starts value entries after the root,
    // indexed by k further bits. OP_INVALID: no code, or a symbol that must not occur. The
    // kinds lie apart, so that no extra-bit count can be taken for any of the others.
    uint8_t op;
    // Code bits this entry accounts for at its table's level (for a link: the root width).
    uint8_t bits;
    uint16_t value;
};

constexpr uint8_t MAX_EXTRA_BITS = 16;
constexpr uint8_t OP_LITERAL = 32;
constexpr uint8_t OP_END_OF_BLOCK = 33;
constexpr uint8_t OP_LINK = 64;
constexpr uint8_t OP_INVALID = 99;
static_assert(MAX_EXTRA_BITS < OP_LITERAL && OP_END_OF_BLOCK < OP_LINK &&
              OP_LINK + 15 < OP_INVALID);

// True for a link entry's op; op - OP_LINK is then the sub-table's index width.
constexpr bool is_link(uint8_t op) {
    return op > OP_LINK && op <= OP_LINK + 15;
}

// Longest code length deflate uses.
constexpr unsigned MAX_CODE_LENGTH = 15;
// Widest root table the builder makes (the widest that inflate asks for).
constexpr unsigned MAX_ROOT_WIDTH = 9;

// Builds the lookup table of n code lengths (0 to 15; 0 = symbol unused). Symbols below
// simple_count are literals (below 256) or the end of block (256); symbol s from simple_count
// on gets op extras[s - simple_count] and value bases[s - simple_count] (bases and extras may
// be null when every symbol is simple). width: the root width wanted in, the width used out
// (narrowed to the longest code length and to MAX_ROOT_WIDTH). Returns 0 when built, with
// *table to be released by free_decode_table; 1 when the lengths are over-subscribed or out
// of range. Lengths that are all zero give a null table of width 0. Incomplete codes are
// built; their unassigned codes decode as OP_INVALID.
int build_decode_table(const uint16_t* lengths, unsigned n, unsigned simple_count,
                       const uint16_t* bases, const uint8_t* extras, DecodeEntry** table,
                       unsigned* width);
// Releases a table from build_decode_table (null is allowed).
void free_decode_table(DecodeEntry* table);

// Fast tables ---------------------------------------------------------------------------------

// One entry of a fast table, packed into 32 bits so that the fast loop takes what it needs
// with shifts and masks:
//   bits 0-7    the bits the entry accounts for: its code and the extra bits of a length or
//               distance; for a link, the root width
//   bits 8-11   the length of the entry's code at its table's level; for a link, the index
//               width of the sub-table
//   bits 12-15  the kind (KIND_*)
//   bits 16-31  the value: a literal, a length or distance base, or a link's sub-table
//               offset from the root
// The kinds are chosen so that one bit test sorts an entry: bit 15 is set for literals and bit
// 14 for the rare kinds (links, the end of block, invalid codes); a length or distance has
// neither, and its bits 8-15 are then its code length alone.
using FastEntry = uint32_t;

// A length or distance: value is the base, followed by (entry bits - code bits) extra bits.
constexpr unsigned KIND_BASE = 0x0;
// No code, or a symbol that must not occur.
constexpr unsigned KIND_INVALID = 0x4;
constexpr unsigned KIND_END_OF_BLOCK = 0x5;
// The code goes on in the sub-table at value, indexed by code-bits further bits.
constexpr unsigned KIND_LINK = 0x6;
constexpr unsigned KIND_LITERAL = 0x8;

constexpr unsigned entry_bits(FastEntry e) {
    return e & 0xFF;
}
constexpr unsigned entry_code_bits(FastEntry e) {
    return (e >> 8) & 0xF;
}
constexpr unsigned entry_kind(FastEntry e) {
    return (e >> 12) & 0xF;
}
constexpr unsigned entry_value(FastEntry e) {
    return e >> 16;
}

// Widest root table of a fast table.
constexpr unsigned MAX_FAST_WIDTH = 12;

// Builds the fast table of the same codes as build_decode_table, with the same arguments and
// results (an extras entry of OP_INVALID marks a symbol that must not occur), the root width
// narrowed to MAX_FAST_WIDTH only (not to the longest code: the table is as wide as asked).
int build_fast_table(const uint16_t* lengths, unsigned n, unsigned simple_count,
                     const uint16_t* bases, const uint8_t* extras, FastEntry** table,
                     unsigned* width);
// Releases a table from build_fast_table (null is allowed).
void free_fast_table(FastEntry* table);

// Fast loop -----------------------------------------------------------------------------------

// The fast loop is built twice: plainly, and for processors with BMI2.
enum class FastLoopPath { plain, bmi2 };
// The build the fast loop runs now: the BMI2 one where the processor has BMI2 and
// cpu_features_allowed(CPU_BMI2) (unzip/cpu_features.h), else the plain one.
FastLoopPath inflate_fast_path();

// Block routines ------------------------------------------------------------------------------

// What the codes of deflate (method 8) or Deflate64 (method 9) stand for: the bases and
// extra-bit counts of the length symbols 257 to 287 and of the distance symbols 0 to 31 (an
// extra-bit count of OP_INVALID marks a symbol that must not occur), and how many distance
// codes a fixed block has. long_codes: a length and a distance with their extra bits can take
// more bits than one refill of the fast loop gives (Deflate64's do).
struct DeflateFormat {
    const uint16_t* length_base;
    const uint8_t* length_extra;
    const uint16_t* dist_base;
    const uint8_t* dist_extra;
    unsigned fixed_dist_count;
    bool long_codes;
};

extern const DeflateFormat DEFLATE_FORMAT;
extern const DeflateFormat DEFLATE64_FORMAT;

// Block decoders; each returns 0 when its block was decoded, 1 on bad data.
int inflate_fixed(const DeflateFormat& format);
int inflate_dynamic(const DeflateFormat& format);

// Literal/length symbols a dynamic header can describe (HLIT + 257), distance symbols
// (HDIST + 1), and both together.
constexpr unsigned MAX_LIT_CODES = 288;
constexpr unsigned MAX_DIST_CODES = 32;
constexpr unsigned MAX_LENGTHS = MAX_LIT_CODES + MAX_DIST_CODES;

// A canonical code as both table builders need it: how many codes each length has, the
// shortest and longest length, the used symbols in canonical order (by length, then by value),
// where each length's codes end in that order, and each code reversed so that the first stream
// bit is bit 0.
struct CanonicalCode {
    unsigned count[MAX_CODE_LENGTH + 1];
    unsigned kmin;
    unsigned kmax;
    unsigned used;
    unsigned end[MAX_CODE_LENGTH + 2];  // end[len]: one past the last code of length len
    uint16_t sorted[MAX_LENGTHS];
    uint16_t reversed[MAX_LENGTHS];
};

// A table's storage, kept from block to block: it grows to the largest table asked of it, so
// that a block's tables cost no allocation.
template <typename T>
struct TableStore {
    T* data = nullptr;
    unsigned capacity = 0;
};

// The storage of one set of block tables.
struct CodeTables {
    TableStore<FastEntry> fast_lit;
    TableStore<FastEntry> fast_dist;
    TableStore<DecodeEntry> lit;
    TableStore<DecodeEntry> dist;
};

// The codes of one Huffman block: the format, the code lengths, their canonical codes (made
// once for both kinds of table), the careful tables' widths (as wanted; the builder narrows
// them), and the tables in the given storage, of which the careful ones are built the first
// time the careful loop needs them.
struct BlockCodes {
    const DeflateFormat& format;
    const uint16_t* lit_lengths;
    unsigned lit_count;
    const uint16_t* dist_lengths;
    unsigned dist_count;
    unsigned lit_width;
    unsigned dist_width;
    CodeTables& store;
    CanonicalCode lit_code;
    CanonicalCode dist_code;
    bool dist_empty = false;
    const FastEntry* fast_lit = nullptr;
    const FastEntry* fast_dist = nullptr;
    unsigned fast_lit_width = 0;
    unsigned fast_dist_width = 0;
    const DecodeEntry* lit = nullptr;
    const DecodeEntry* dist = nullptr;
    bool careful_built = false;

    BlockCodes(const DeflateFormat& format_in, const uint16_t* lit_lengths_in,
               unsigned lit_count_in, const uint16_t* dist_lengths_in, unsigned dist_count_in,
               unsigned lit_width_in, unsigned dist_width_in, CodeTables& store_in)
        : format(format_in),
          lit_lengths(lit_lengths_in),
          lit_count(lit_count_in),
          dist_lengths(dist_lengths_in),
          dist_count(dist_count_in),
          lit_width(lit_width_in),
          dist_width(dist_width_in),
          store(store_in) {}
    BlockCodes(const BlockCodes&) = delete;
    BlockCodes& operator=(const BlockCodes&) = delete;
};

// Builds the block's fast tables; 0 when built, 1 when the lengths are over-subscribed or the
// literal/length alphabet has no codes.
int build_block_codes(BlockCodes& codes);
// Decodes literals and matches up to the end-of-block code (0) or an invalid code (1).
int inflate_codes(BlockCodes& codes);
