// unzip.h - ZIP member decompression, the library's public face: the archive input, the output
// sink, the window and the per-member calls, over the shared state unzip_io; and CRC-32.
//
// keldra decodes one member at a time through one program-wide state, unzip_io: a buffered
// archive input, a bit reader that knows how many compressed bytes of the member are left,
// a window that holds the last 32768 output bytes for back-references (65536 for Deflate64) and
// gathers the output into 65536-byte blocks, and the member's running CRC-32. Every failure ends in
// fatal_error where it is met, and every block comes from alloc_zeroed: the program supplies both
// (fatal_error.h, the library's one hook). No routine here returns an error.
//
// What the front end does:
//   1. Open the archive input once: in_open_file(program_file). The walk over the bound ZIP
//      reads through the same stream with in_find_group, in_read, in_skip and in_peek.
//   2. Before the first member: open_window() (allocates the window once; it stays until
//      close_window() or the end of the program).
//   3. For each file member, with the input standing at its first compressed byte and the
//      member's output open as a sink (out_open_sink): unpack_member(method, flags,
//      packed_size, size). It prepares unzip_io, runs the method and flushes the window; it
//      returns false, having read and written nothing, when the method is not supported (the
//      input then still stands at the member's data, to be skipped with in_skip(packed_size)).
//      Output never goes past size: the member's first block that would pass it hands on
//      only the bytes up to size and ends the run with ERR_DATA_INTEGRITY.
//   4. Close the output, set its time, then check_member(crc32), which ends the run with
//      ERR_DATA_INTEGRITY when compressed bytes are left over (or more were taken than the
//      member has), with ERR_CRC when the CRC-32 differs, and with ERR_DATA_INTEGRITY when
//      the output came out shorter than size.
//   decode_member does 3 and 4 in one call, for callers with nothing to do in between.
//   Encrypted members (flags bit 0) are the front end's to skip: their data does not decode.
//
// The decoders' shared routines (bit reader, output window, method entry routines) are in
// decoder.h, which only the library and its tests include.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "unzip/crc32.h"
#include "unzip/fatal_error.h"

// Buffered archive input. A file stream refills its buffer from the file; a memory stream
// holds all its bytes from the start (next..end) and never refills.
struct InStream {
    const uint8_t* next;  // next unread byte
    const uint8_t* end;   // one past the last byte held
    std::FILE* file;      // where refills come from; null for a memory stream
    uint8_t* buffer;      // refill buffer, owned by the stream
};

// Receives the output in blocks; returns how many bytes it stored (fewer means failure).
using OutWrite = std::size_t (*)(void* context, const uint8_t* data, std::size_t size);

// Where flushed window bytes go.
struct OutStream {
    OutWrite write;
    void* context;
};

// The single decompression state. The decoders keep it (decoder.h); the front end reads
// compressed_left after a member and the input's position, and changes nothing.
struct UnzipIo {
    InStream in;    // the archive, positioned by the caller at the member's first byte
    OutStream out;  // the member's output
    // Compressed bytes of the member not yet taken from in: any size up to 2^63, and negative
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
    // it (zeros before the member's first byte), so a back-reference never wraps. Whenever a
    // block of OUTPUT_BLOCK bytes is pending from flush_ptr it is handed to out; when the next
    // block would end past window_end, the history and the pending bytes move back to the
    // buffer's start.
    uint8_t* window;      // the buffer, aligned to 4 KiB
    uint8_t* window_end;  // where the room for pending output ends (some slack follows)
    // The member's history: 32768 bytes, 65536 for Deflate64, whose distances reach that far.
    uint32_t window_size;
    uint8_t* out_ptr;    // where the next output byte goes
    uint8_t* flush_ptr;  // first window byte not yet handed to out
    uint8_t* block_end;  // flush_ptr + OUTPUT_BLOCK: where the pending block is complete
    uint32_t crc;        // running CRC-32 register of the bytes handed to out
    // Bytes of the member's declared (uncompressed) size not yet handed to out. Output past
    // that size is never handed on: the member ends there with ERR_DATA_INTEGRITY.
    uint64_t output_left;
    void* window_block;  // the allocation that holds window
    // How many bytes from window on still hold the zeros they were allocated with (or were
    // given since): a member's output starts window_size bytes in, so only a member with a
    // longer history than the one before it, or one after a move back, has zeros to write.
    uint32_t zeroed_history;
};

extern UnzipIo unzip_io;

// Input stream -------------------------------------------------------------------------------

// Reads the archive from file (opened by the caller, binary, and left open by in_close).
void in_open_file(std::FILE* file);
// Reads the archive from size bytes at data, which must outlive the reads.
void in_open_memory(const void* data, std::size_t size);
// Releases the stream's buffer.
void in_close();
// Reads up to size bytes; returns how many arrived (fewer only at the end of the stream).
std::size_t in_read(void* dst, std::size_t size);
// Moves forward by size bytes; a move past the end leaves the stream at its end.
void in_skip(uint64_t size);
// Copies up to size (at most 64) of the next bytes to dst without consuming them; returns how
// many there are (fewer only at the end of the stream).
std::size_t in_peek(void* dst, std::size_t size);
// True when no byte is left.
bool in_at_end();
// Passes over groups of four bytes, counted from the current position, up to the first group
// whose first two bytes are first and second, and reads that group into group (4 bytes). Only
// groups that lie wholly within the next limit bytes are looked at; limit is lessened by the
// bytes passed over and read. False when no such group is found: with the stream at its end
// when it ended first, else standing where fewer than four bytes of limit are left. The
// groups are looked at where they lie in the stream's buffer, not copied out one by one.
bool in_find_group(uint8_t first, uint8_t second, uint8_t* group, uint64_t& limit);

// Output stream ------------------------------------------------------------------------------

// Hands the output to write(context, ...).
void out_open_sink(OutWrite write, void* context);

// Window --------------------------------------------------------------------------------------

// Allocates the window (once; later calls keep it).
void open_window();
// Releases the window.
void close_window();

// Per member ----------------------------------------------------------------------------------

// True for the methods this library decodes: 0 to 6, 8 and 9 (Deflate64).
bool method_supported(uint16_t method);
// True for a member its method refuses outright: a deflated (or Deflate64) member whose sizes
// and CRC follow its data (general-purpose flag bit 3), which inflate reports as
// ERR_UNSUPPORTED.
bool member_refused(uint16_t method, uint16_t flags);
// Prepares, runs the method's entry routine and flushes the window; false for an
// unsupported method (then nothing is read or written). packed_size and size are the
// member's compressed and uncompressed sizes as its header declares them; output that would
// go past size ends the run with ERR_DATA_INTEGRITY, with only the bytes up to size handed
// on.
bool unpack_member(uint16_t method, uint16_t flags, uint64_t packed_size, uint64_t size);
// The checks after a member, in this order: no compressed byte left over (else
// ERR_DATA_INTEGRITY), the complement of the CRC register equal to crc32 (else ERR_CRC), and
// the whole declared size handed on (else ERR_DATA_INTEGRITY). A damaged member that comes
// out short thus still reports its CRC; a short one whose CRC matches is caught by its size.
void check_member(uint32_t crc32);
// unpack_member followed by check_member.
bool decode_member(uint16_t method, uint16_t flags, uint64_t packed_size, uint64_t size,
                   uint32_t crc32);
