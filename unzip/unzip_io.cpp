// unzip_io.cpp - the shared decompression state: streams, bit reader, window, stored.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "unzip/decoder.h"

UnzipIo unzip_io;

const uint16_t BIT_MASK[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                               0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                               0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

namespace {

// The window's allocation has room to start it on a 4 KiB boundary: copying a 32 KiB block
// between buffers whose addresses differ by a few bytes past a multiple of 4 KiB runs many
// times slower on current processors (the loads alias the preceding stores).
constexpr std::size_t WINDOW_ALIGNMENT = 4096;

// Hands window bytes [flush_ptr, upto) to out, folding them into the CRC register. The
// register is folded over each block as it goes out rather than byte by byte as the bytes
// are made: once the window has been flushed it holds the same value, and a block at a time
// runs several times faster. flush_ptr keeps a second flush from writing (and counting) the
// same bytes again.
//
// Bytes past the member's declared size are not handed on: data that decodes to more than
// its header says is damaged or hostile (a few bytes of deflate can claim gigabytes), so the
// bytes up to the size go out and the run ends with ERR_DATA_INTEGRITY. Checked here, once
// per block, the decoders' loops stay free of it, and a decoder runs at most a block and a
// match past the size before it is stopped.
void write_window_bytes(uint8_t* upto) {
    UnzipIo& io = unzip_io;
    std::size_t size = static_cast<std::size_t>(upto - io.flush_ptr);
    if (size == 0) {
        return;
    }
    const bool past_size = size > io.output_left;
    if (past_size) {
        // Less than size, which fits a size_t.
        size = static_cast<std::size_t>(io.output_left);
    }
    crc32_update_block(io.flush_ptr, size, io.crc);
    if (size != 0 && io.out.write(io.out.context, io.flush_ptr, size) != size) {
        fatal_error(ERR_WRITE_OUTPUT);
    }
    io.flush_ptr += size;
    io.output_left -= size;
    if (past_size) {
        fatal_error(ERR_DATA_INTEGRITY);
    }
}

// For in_find_group, with fewer than four bytes held: keeps them at the buffer's start and
// reads on behind them until a whole group is held; false when the stream ends first.
bool hold_group() {
    InStream& in = unzip_io.in;
    if (in.file == nullptr) {
        return false;
    }
    auto held = static_cast<std::size_t>(in.end - in.next);
    std::memmove(in.buffer, in.next, held);
    in.next = in.buffer;
    while (held < 4) {
        const std::size_t got = std::fread(in.buffer + held, 1, IN_BUFFER_SIZE - held, in.file);
        if (got == 0) {
            break;
        }
        held += got;
    }
    in.end = in.buffer + held;
    return held >= 4;
}

}  // namespace

// Input stream -------------------------------------------------------------------------------

void in_open_file(std::FILE* file) {
    InStream& in = unzip_io.in;
    if (in.buffer == nullptr) {
        in.buffer = static_cast<uint8_t*>(alloc_zeroed(IN_BUFFER_SIZE));
    }
    in.file = file;
    in.next = in.buffer;
    in.end = in.buffer;
}

void in_open_memory(const void* data, std::size_t size) {
    InStream& in = unzip_io.in;
    in.file = nullptr;
    in.next = static_cast<const uint8_t*>(data);
    in.end = in.next + size;
}

void in_close() {
    InStream& in = unzip_io.in;
    std::free(in.buffer);
    in = InStream{};
}

std::size_t in_refill() {
    InStream& in = unzip_io.in;
    if (in.next != in.end) {
        return static_cast<std::size_t>(in.end - in.next);
    }
    if (in.file == nullptr) {
        return 0;
    }
    const std::size_t got = std::fread(in.buffer, 1, IN_BUFFER_SIZE, in.file);
    in.next = in.buffer;
    in.end = in.buffer + got;
    return got;
}

std::size_t in_top_up() {
    InStream& in = unzip_io.in;
    const auto held = static_cast<std::size_t>(in.end - in.next);
    if (in.file == nullptr || in.next == in.buffer) {
        return held;
    }
    std::memmove(in.buffer, in.next, held);
    const std::size_t got = std::fread(in.buffer + held, 1, IN_BUFFER_SIZE - held, in.file);
    in.next = in.buffer;
    in.end = in.buffer + held + got;
    return held + got;
}

int in_read_byte() {
    InStream& in = unzip_io.in;
    if (in.next == in.end && in_refill() == 0) {
        return -1;
    }
    return *in.next++;
}

std::size_t in_read(void* dst, std::size_t size) {
    InStream& in = unzip_io.in;
    auto* out = static_cast<uint8_t*>(dst);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t held = in_refill();
        if (held == 0) {
            break;
        }
        const std::size_t n = std::min(held, size - done);
        std::memcpy(out + done, in.next, n);
        in.next += n;
        done += n;
    }
    return done;
}

void in_skip(uint64_t size) {
    InStream& in = unzip_io.in;
    const std::size_t held = static_cast<std::size_t>(in.end - in.next);
    if (size <= held) {
        in.next += size;
        return;
    }
    uint64_t rest = size - held;
    in.next = in.end;
    if (in.file == nullptr) {
        return;
    }
#ifdef _WIN32
    // The C runtime's fseek goes through a 32-bit file position, which an archive of more
    // than 2 GiB passes; its fpos_t has all 64 bits.
    fpos_t position{};
    if (fgetpos(in.file, &position) == 0) {
        position += static_cast<fpos_t>(rest);
        fsetpos(in.file, &position);
    }
#else
    // fseek takes a long, which may be 32 bits: move in steps that always fit.
    constexpr uint64_t STEP = uint64_t{1} << 30;
    while (rest > 0) {
        const uint64_t step = std::min(rest, STEP);
        if (std::fseek(in.file, static_cast<long>(step), SEEK_CUR) != 0) {
            return;
        }
        rest -= step;
    }
#endif
}

std::size_t in_peek(void* dst, std::size_t size) {
    InStream& in = unzip_io.in;
    auto held = static_cast<std::size_t>(in.end - in.next);
    if (held < size && in.file != nullptr) {
        // Move what is held to the buffer's start and top it up behind.
        std::memmove(in.buffer, in.next, held);
        in.next = in.buffer;
        in.end = in.buffer + held;
        const std::size_t got = std::fread(in.buffer + held, 1, IN_BUFFER_SIZE - held, in.file);
        in.end += got;
        held += got;
    }
    const std::size_t n = std::min(held, size);
    std::memcpy(dst, in.next, n);
    return n;
}

bool in_at_end() {
    return in_refill() == 0;
}

bool in_find_group(uint8_t first, uint8_t second, uint8_t* group, uint64_t& limit) {
    InStream& in = unzip_io.in;
    for (;;) {
        const uint8_t* p = in.next;
        auto held = static_cast<std::size_t>(in.end - p);
        if (held > limit) {
            held = static_cast<std::size_t>(limit);
        }
        const uint8_t* const whole = p + (held & ~std::size_t{3});
        for (; p != whole; p += 4) {
            if (p[0] == first && p[1] == second) {
                std::memcpy(group, p, 4);
                limit -= static_cast<std::size_t>(p + 4 - in.next);
                in.next = p + 4;
                return true;
            }
        }
        limit -= static_cast<std::size_t>(p - in.next);
        in.next = p;
        if (limit < 4) {
            return false;
        }
        if (!hold_group()) {
            in.next = in.end;
            return false;
        }
    }
}

// Output stream ------------------------------------------------------------------------------

void out_open_sink(OutWrite write, void* context) {
    unzip_io.out.write = write;
    unzip_io.out.context = context;
}

// Window --------------------------------------------------------------------------------------

void open_window() {
    UnzipIo& io = unzip_io;
    if (io.window_block != nullptr) {
        return;
    }
    const std::size_t size = DEFLATE64_WINDOW_SIZE + WINDOW_AHEAD + WINDOW_SLACK;
    io.window_block = alloc_zeroed(size + WINDOW_ALIGNMENT);
    const auto start = reinterpret_cast<std::uintptr_t>(io.window_block);
    const std::uintptr_t aligned = (start + WINDOW_ALIGNMENT - 1) & ~(WINDOW_ALIGNMENT - 1);
    io.window_size = WINDOW_SIZE;
    io.window = static_cast<uint8_t*>(io.window_block) + (aligned - start);
    io.window_end = io.window + DEFLATE64_WINDOW_SIZE + WINDOW_AHEAD;
    io.out_ptr = io.window + io.window_size;
    io.flush_ptr = io.out_ptr;
    io.block_end = io.flush_ptr + OUTPUT_BLOCK;
    io.zeroed_history = DEFLATE64_WINDOW_SIZE;
}

void close_window() {
    UnzipIo& io = unzip_io;
    std::free(io.window_block);
    io.window_block = nullptr;
    io.window = nullptr;
    io.window_end = nullptr;
    io.out_ptr = nullptr;
    io.flush_ptr = nullptr;
    io.block_end = nullptr;
}

void prepare_member(uint64_t packed_size, uint64_t size, uint32_t window_size) {
    UnzipIo& io = unzip_io;
    io.compressed_left = static_cast<int64_t>(packed_size);
    io.output_left = size;
    io.bit_count = 0;
    io.bit_buffer = 0;
    io.overrun_allowance = 2;
    io.crc = 0xFFFFFFFFu;
    // Only the history can be read before it is written. The members before wrote from their
    // own history's end on, and below it only when their output moved back: until then the
    // bytes below zeroed_history still hold zeros.
    if (io.zeroed_history < window_size) {
        std::memset(io.window + io.zeroed_history, 0, window_size - io.zeroed_history);
    }
    io.window_size = window_size;
    io.zeroed_history = window_size;
    io.out_ptr = io.window + window_size;
    io.flush_ptr = io.out_ptr;
    io.block_end = io.flush_ptr + OUTPUT_BLOCK;
}

// Bit reader and output ------------------------------------------------------------------------

void fail_member(int16_t code) {
    flush_window();
    fatal_error(code);
}

uint8_t next_data_byte_refill() {
    if (in_refill() == 0) {
        // The archive ends inside the member's data.
        fail_member(ERR_READ_ARCHIVE);
    }
    return *unzip_io.in.next++;
}

uint16_t read_raw_byte() {
    UnzipIo& io = unzip_io;
    if (io.compressed_left <= 0) {
        return END_MARK;
    }
    --io.compressed_left;
    const int b = in_read_byte();
    return b < 0 ? END_MARK : static_cast<uint16_t>(b);
}

void write_window_block() {
    UnzipIo& io = unzip_io;
    while (io.out_ptr >= io.block_end) {
        write_window_bytes(io.block_end);
        io.block_end += OUTPUT_BLOCK;
    }
    if (io.block_end > io.window_end) {
        // Keep the history and the pending bytes; the buffer's start stays 4 KiB aligned, and
        // so do the blocks.
        uint8_t* const keep = io.flush_ptr - io.window_size;
        const auto shift = static_cast<std::size_t>(keep - io.window);
        std::memmove(io.window, keep, static_cast<std::size_t>(io.out_ptr - keep));
        io.zeroed_history = 0;
        io.out_ptr -= shift;
        io.flush_ptr -= shift;
        io.block_end -= shift;
    }
}

void flush_window() {
    UnzipIo& io = unzip_io;
    while (static_cast<std::size_t>(io.out_ptr - io.flush_ptr) >= OUTPUT_BLOCK) {
        write_window_bytes(io.flush_ptr + OUTPUT_BLOCK);
    }
    write_window_bytes(io.out_ptr);
}

void put_bytes(const uint8_t* data, std::size_t size) {
    UnzipIo& io = unzip_io;
    while (size != 0) {
        const std::size_t part =
            std::min(size, static_cast<std::size_t>(io.block_end - io.out_ptr));
        std::memcpy(io.out_ptr, data, part);
        io.out_ptr += part;
        data += part;
        size -= part;
        if (io.out_ptr == io.block_end) {
            write_window_block();
        }
    }
}

void copy_match(unsigned distance, unsigned length) {
    UnzipIo& io = unzip_io;
    while (length > 0) {
        const unsigned n = std::min(length, static_cast<unsigned>(io.block_end - io.out_ptr));
        uint8_t* const dst = io.out_ptr;
        const uint8_t* const src = dst - distance;
        if (distance < n) {
            // The source overlaps the bytes being written: byte by byte, so that the
            // repetition a short distance asks for comes out.
            for (unsigned i = 0; i < n; ++i) {
                dst[i] = src[i];
            }
        } else {
            std::memcpy(dst, src, n);
        }
        io.out_ptr += n;
        length -= n;
        if (io.out_ptr == io.block_end) {
            write_window_block();
        }
    }
}

void copy_raw(uint64_t n) {
    UnzipIo& io = unzip_io;
    while (n != 0) {
        // Straight from the input's buffer (a file stream's refills are IN_BUFFER_SIZE reads).
        const std::size_t held = in_refill();
        if (held == 0) {
            // The archive ends inside the data: what arrived was output like everything before.
            fail_member(ERR_READ_ARCHIVE);
        }
        const auto chunk = static_cast<std::size_t>(std::min<uint64_t>(n, held));
        const uint8_t* const data = io.in.next;
        io.in.next += chunk;
        io.compressed_left -= static_cast<int64_t>(chunk);
        n -= chunk;
        put_bytes(data, chunk);
    }
}

void unstore_member() {
    copy_raw(static_cast<uint64_t>(unzip_io.compressed_left));
}
