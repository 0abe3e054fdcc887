// decoder.h - what the ZIP decoders share: the bit reader, the output window's writes, the
// stored method and the methods' entry routines, over unzip_io (unzip.h).
//
// The library's own header, included by its sources and by the tests of its parts; the front
// end calls the library through unzip.h alone. Everything here works on the member that
// unpack_member has prepared (prepare_member) and ends the run through fatal_error, or
// fail_member, where it meets a failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unzip/fatal_error.h"
#include "unzip/unzip.h"

// Returned by the bit and byte reads instead of data once the member's compressed data is
// exhausted. Genuine values are at most 13 bits wide where a caller can meet it, so a real
// value never equals it.
constexpr uint16_t END_MARK = 0xFFFF;

// Bytes the input stream reads from its file at a time: the size of its refill buffer.
constexpr std::size_t IN_BUFFER_SIZE = 65536;
// The history the window keeps behind the output for every method but Deflate64: their largest
// back-reference distance.
constexpr uint32_t WINDOW_SIZE = 32768;
// Deflate64's history: its distances reach 65536 bytes back. The window's buffer keeps room
// for it whatever the method, since it is allocated before the first member.
constexpr uint32_t DEFLATE64_WINDOW_SIZE = 65536;
// The size of the blocks the output leaves in: as large as the largest history, so that each
// write hands on as much as the window keeps.
constexpr std::size_t OUTPUT_BLOCK = 65536;
// The window's buffer: DEFLATE64_WINDOW_SIZE bytes of history, WINDOW_AHEAD bytes of room for
// output not yet handed on (up to unzip_io.window_end), and WINDOW_SLACK bytes past that
// which a decoder may overwrite. Two blocks of room ahead keep the moves back rare: one after
// every 128 KiB of output, moving the history and the few bytes past the last block. A
// decoder looks at the room left before a match, not within it, so the slack takes one whole
// match (up to Deflate64's 65538 bytes) and the few bytes a fast copy writes past a match's
// end (it writes whole words).
constexpr std::size_t WINDOW_AHEAD = 2 * OUTPUT_BLOCK;
constexpr std::size_t WINDOW_SLACK = 65536 + 512;

// mask(n) = 2^n - 1 for n = 0 to 16.
extern const uint16_t BIT_MASK[17];

// Input stream, for the decoders ------------------------------------------------------------

// Next byte 0 to 255, or -1 at the end of the stream.
int in_read_byte();
// Refills an empty buffer; returns the bytes now held (0 at the end of the stream).
std::size_t in_refill();
// Moves the bytes still held to the buffer's start and fills the rest from the file, so that
// a decoder can go on reading whole words; returns the bytes now held. A memory stream, or a
// buffer whose bytes start at its start already, stays as it is.
std::size_t in_top_up();

// Per member ----------------------------------------------------------------------------------

// Prepares unzip_io for a member of packed_size compressed bytes that decodes to size bytes:
// compressed_left, output_left, an empty bit reader, overrun allowance 2, CRC register
// 0xFFFFFFFF, and out_ptr behind a zero-filled history of window_size bytes (WINDOW_SIZE or
// DEFLATE64_WINDOW_SIZE), so that back-references before the first byte read zeros.
void prepare_member(uint64_t packed_size, uint64_t size, uint32_t window_size = WINDOW_SIZE);

// Bit reader and output ------------------------------------------------------------------------

// Hands the output so far to out (flush_window), then ends the run with code.
[[noreturn]] void fail_member(int16_t code);

// The next byte of the member's data, taking it from the input (compressed_left is the
// caller's to count). Ends the run with ERR_READ_ARCHIVE when the archive ends first.
uint8_t next_data_byte();
// Slow half of next_data_byte: refills the input buffer or ends the run.
uint8_t next_data_byte_refill();

// The next n (0 to 16) bits of the member, or END_MARK past its end (see overrun_allowance).
inline uint16_t peek_bits(unsigned n) {
    UnzipIo& io = unzip_io;
    while (io.bit_count < n) {
        if (io.compressed_left > 0) {
            io.bit_buffer |= uint32_t{next_data_byte()} << io.bit_count;
            io.bit_count = uint8_t(io.bit_count + 8);
            --io.compressed_left;
        } else if (io.overrun_allowance == 0) {
            fail_member(ERR_DATA_INTEGRITY);
        } else if (io.overrun_allowance > 0) {
            --io.overrun_allowance;
            return END_MARK;
        } else {
            ++io.overrun_allowance;
            break;
        }
    }
    return uint16_t(io.bit_buffer & BIT_MASK[n]);
}

// Consumes n bits made available by peek_bits. Consuming more than are held (possible only
// past the member's end) empties the buffer.
inline void drop_bits(unsigned n) {
    UnzipIo& io = unzip_io;
    io.bit_buffer >>= n;
    io.bit_count = io.bit_count > n ? uint8_t(io.bit_count - n) : uint8_t{0};
}

// peek_bits(n), then consumes the n bits (also when the result is END_MARK).
inline uint16_t get_bits(unsigned n) {
    const uint16_t v = peek_bits(n);
    drop_bits(n);
    return v;
}

inline uint8_t next_data_byte() {
    InStream& in = unzip_io.in;
    if (in.next != in.end) {
        return *in.next++;
    }
    return next_data_byte_refill();
}

// The next compressed byte straight from the input, bypassing the bit buffer, or END_MARK
// when the member's data (or the archive) is exhausted.
uint16_t read_raw_byte();

// Hands every whole block pending from flush_ptr to out (out_ptr at or past block_end), and
// moves the window back when the next block would end past window_end. Like every hand-over
// to out, it ends the run with ERR_DATA_INTEGRITY once the output would pass the member's
// declared size, after handing on the bytes up to it.
void write_window_block();

// Appends one output byte.
inline void put_byte(uint8_t b) {
    UnzipIo& io = unzip_io;
    *io.out_ptr++ = b;
    if (io.out_ptr == io.block_end) {
        write_window_block();
    }
}

// Appends size bytes.
void put_bytes(const uint8_t* data, std::size_t size);

// Appends length bytes copied from distance (1 to window_size) bytes back, in ascending order,
// so that a distance shorter than the length repeats the last distance bytes.
void copy_match(unsigned distance, unsigned length);
// Hands the output bytes still held in the window to out: whole blocks, then the rest.
void flush_window();
// Copies n compressed bytes straight from the input's buffer to the output. When the archive
// ends first, the bytes that arrived are output and the run ends with ERR_READ_ARCHIVE (after
// flush_window).
void copy_raw(uint64_t n);

// Method entry routines (called by unpack_member after prepare_member) ------------------------

// Method 0: copies the member's bytes.
void unstore_member();
// Method 8 (deflate). flags bit 3 (sizes after the data) is refused with ERR_UNSUPPORTED.
void inflate_member(uint16_t flags);
// Method 9 (Deflate64), which needs a member prepared with DEFLATE64_WINDOW_SIZE; flags as for
// method 8.
void inflate64_member(uint16_t flags);
// Method 6 (implode). flags bit 1: 8192-byte dictionary; bit 2: three trees.
void explode_member(uint16_t flags);
// Method 1 (shrink).
void unshrink_member();
// Methods 2 to 5 (reduce with factor method - 1); size is the member's uncompressed size.
void unreduce_member(uint16_t method, uint64_t size);
