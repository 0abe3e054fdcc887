// unzip.h - ZIP member decompression: the shared state UnzipIo, its streams, and the methods.
//
// keldra decodes one member at a time through one program-wide state, unzip_io: a buffered
// archive input, a bit reader that knows how many compressed bytes of the member are left,
// a window that holds the last 32768 output bytes for back-references and gathers the output
// into 32768-byte blocks, and the member's running CRC-32. Every failure ends in fatal_error
// where it is met, and every block comes from alloc_zeroed: the program supplies both
// (fatal_error.h, the library's one hook). No routine here returns an error.
//
// What the front end does:
//   1. Open the archive input once: in_open_file(program_file). The walk over the bound ZIP
//      reads through the same stream with in_read, in_skip and in_at_end.
//   2. Before the first member: open_window() (allocates the window once; it stays until
//      close_window() or the end of the program).
//   3. For each file member, with the input standing at its first compressed byte and the
//      member's output file open (out_open_file): unpack_member(method, flags, packed_size,
//      size). It prepares unzip_io, runs the method and flushes the window; it returns false,
//      having read and written nothing, when the method is not supported (the input then
//      still stands at the member's data, to be skipped with in_skip(packed_size)).
//   4. Flush and close the output file, set its time, then check_member(crc32), which ends
//      the run with ERR_DATA_INTEGRITY when compressed bytes are left over (or more were
//      taken than the member has) and with ERR_CRC when the CRC-32 differs.
//   decode_member does 3 and 4 in one call, for callers with nothing to do in between.
//   Encrypted members (flags bit 0) are the front end's to skip: their data does not decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "unzip/crc32.h"
#include "unzip/fatal_error.h"

// Returned by the bit and byte reads instead of data once the member's compressed data is
// exhausted. Genuine values are at most 13 bits wide where a caller can meet it, so a real
// value never equals it.
constexpr uint16_t END_MARK = 0xFFFF;

// Bytes the input stream reads from its file at a time.
constexpr std::size_t IN_BUFFER_SIZE = 16384;
// The history the window keeps behind the output, the largest back-reference distance of
// every method, and the size of the blocks the output leaves in.
constexpr uint16_t WINDOW_SIZE = 32768;
// The window's buffer: WINDOW_SIZE bytes of history, WINDOW_AHEAD bytes of room for output
// not yet handed on, and WINDOW_SLACK bytes past that which a decoder may overwrite (a fast
// copy writes whole words, a few bytes past the end of a match).
constexpr std::size_t WINDOW_AHEAD = 3 * std::size_t{WINDOW_SIZE};
constexpr std::size_t WINDOW_SLACK = 512;

// mask(n) = 2^n - 1 for n = 0 to 16.
extern const uint16_t BIT_MASK[17];

// Buffered archive input. A file stream refills its buffer from the file; a memory stream
// holds all its bytes from the start (next..end) and never refills.
struct InStream {
    const uint8_t* next;  // next unread byte
    const uint8_t* end;   // one past the last byte held
    std::FILE* file;      // where refills come from; null for a memory stream
    uint8_t* buffer;      // refill buffer of IN_BUFFER_SIZE bytes, owned by the stream
};

// Receives the output in blocks; returns how many bytes it stored (fewer means failure).
using OutWrite = std::size_t (*)(void* context, const uint8_t* data, std::size_t size);

// Where flushed window bytes go.
struct OutStream {
    OutWrite write;
    void* context;
};

// The single decompression state.
struct UnzipIo {
    InStream in;    // the archive, positioned by the caller at the member's first byte
    OutStream out;  // the member's output
    // Compressed bytes of the member not yet taken from in: any 32-bit size, and negative
    // only when a stored block inside a deflated member claims more than is left (such a
    // member fails check_member).
    int64_t compressed_left;
    // Bits taken from in but not yet consumed; bit 0 is the next bit of the stream, and all
    // bits at and above bit_count are zero.
    uint32_t bit_buffer;
    uint8_t bit_count;
    // How many more bit requests may go past the member's data: while positive they are
    // answered with END_MARK, while negative with the held bits filled up with zero bits;
    // at zero such a request ends the run with ERR_DATA_INTEGRITY.
    int16_t overrun_allowance;
    // The window is linear: out_ptr always has at least window_size bytes of history behind
    // it (zeros before the member's first byte), so a back-reference never wraps. Whenever
    // window_size bytes are pending from flush_ptr they are handed to out as one block; when
    // the next block would end past window_end, the history and the pending bytes move back
    // to the buffer's start.
    uint8_t* window;      // the buffer, aligned to 4 KiB
    uint8_t* window_end;  // window + window_size + WINDOW_AHEAD; WINDOW_SLACK more bytes follow
    uint16_t window_size;
    uint8_t* out_ptr;    // where the next output byte goes
    uint8_t* flush_ptr;  // first window byte not yet handed to out
    uint8_t* block_end;  // flush_ptr + window_size: where the pending block is complete
    uint32_t crc;        // running CRC-32 register of the bytes handed to out
    void* window_block;  // the allocation that holds window
};

extern UnzipIo unzip_io;

// Input stream -------------------------------------------------------------------------------

// Reads the archive from file (opened by the caller, binary, and left open by in_close).
void in_open_file(std::FILE* file);
// Reads the archive from size bytes at data, which must outlive the reads.
void in_open_memory(const void* data, std::size_t size);
// Releases the stream's buffer.
void in_close();
// Next byte 0 to 255, or -1 at the end of the stream.
int in_read_byte();
// Reads up to size bytes; returns how many arrived (fewer only at the end of the stream).
std::size_t in_read(void* dst, std::size_t size);
// Moves forward by size bytes; a move past the end leaves the stream at its end.
void in_skip(uint32_t size);
// Copies up to size (at most 64) of the next bytes to dst without consuming them; returns how
// many there are (fewer only at the end of the stream).
std::size_t in_peek(void* dst, std::size_t size);
// True when no byte is left.
bool in_at_end();
// Refills an empty buffer; returns the bytes now held (0 at the end of the stream).
std::size_t in_refill();
// Moves the bytes still held to the buffer's start and fills the rest from the file, so that
// a decoder can go on reading whole words; returns the bytes now held. A memory stream, or a
// buffer whose bytes start at its start already, stays as it is.
std::size_t in_top_up();

// Output stream ------------------------------------------------------------------------------

// Writes the output to file (opened by the caller in binary mode, closed by the caller).
void out_open_file(std::FILE* file);
// Hands the output to write(context, ...).
void out_open_sink(OutWrite write, void* context);

// Window --------------------------------------------------------------------------------------

// Allocates the window (once; later calls keep it).
void open_window();
// Releases the window.
void close_window();

// Per member ----------------------------------------------------------------------------------

// Prepares unzip_io for a member of packed_size compressed bytes: compressed_left, an empty
// bit reader, overrun allowance 2, CRC register 0xFFFFFFFF, and out_ptr behind a zero-filled
// history (so back-references before the first byte read zeros).
void prepare_member(uint32_t packed_size);
// True for the methods this library decodes: 0 to 6 and 8.
bool method_supported(uint16_t method);
// True for a member its method refuses outright: a deflated member whose sizes and
// CRC follow its data (general-purpose flag bit 3), which inflate reports as
// ERR_UNSUPPORTED.
bool member_refused(uint16_t method, uint16_t flags);
// Prepares, runs the method's entry routine and flushes the window; false for an
// unsupported method (then nothing is read or written).
bool unpack_member(uint16_t method, uint16_t flags, uint32_t packed_size, uint32_t size);
// The checks after a member: no compressed byte left over (else ERR_DATA_INTEGRITY), and the
// complement of the CRC register equal to crc32 (else ERR_CRC).
void check_member(uint32_t crc32);
// unpack_member followed by check_member.
bool decode_member(uint16_t method, uint16_t flags, uint32_t packed_size, uint32_t size,
                   uint32_t crc32);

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
// moves the window back when the next block would end past window_end.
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

// Appends length bytes copied from distance (1 to 32768) bytes back, in ascending order, so
// that a distance shorter than the length repeats the last distance bytes.
void copy_match(unsigned distance, unsigned length);
// Hands the output bytes still held in the window to out: whole blocks, then the rest.
void flush_window();
// Copies n compressed bytes straight to the output. When the archive ends first, the bytes
// that arrived are output and the run ends with ERR_READ_ARCHIVE (after flush_window).
void copy_raw(uint32_t n);

// Method entry routines (called by unpack_member after prepare_member) ------------------------

// Method 0: copies the member's bytes.
void unstore_member();
// Method 8 (deflate). flags bit 3 (sizes after the data) is refused with ERR_UNSUPPORTED.
void inflate_member(uint16_t flags);
// Method 6 (implode). flags bit 1: 8192-byte dictionary; bit 2: three trees.
void explode_member(uint16_t flags);
// Method 1 (shrink).
void unshrink_member();
// Methods 2 to 5 (reduce with factor method - 1); size is the member's uncompressed size.
void unreduce_member(uint16_t method, uint32_t size);
