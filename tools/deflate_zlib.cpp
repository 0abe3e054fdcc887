// deflate_zlib.cpp - deflate.h on Windows, through zlib, whose best level is 9.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "tools/deflate.h"

namespace zipdeflate {

struct TDeflater::TState {
    z_stream stream{};
    ~TState() { deflateEnd(&stream); }
};

TDeflater::TDeflater(int level) : state_(std::make_unique<TState>()) {
    // A window of 32 KiB, no zlib header (negative bits), the most memory zlib uses.
    if (deflateInit2(&state_->stream, std::min(level, 9), Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::bad_alloc();
}

TDeflater::~TDeflater() = default;

std::size_t TDeflater::Compress(const void* in, std::size_t size, void* out, std::size_t capacity) {
    z_stream& z = state_->stream;
    if (deflateReset(&z) != Z_OK)
        return 0;
    // zlib counts in unsigned int: the data is handed over in pieces of at most that.
    auto* next_in = static_cast<const Bytef*>(in);
    auto* next_out = static_cast<Bytef*>(out);
    std::size_t in_left = size;
    std::size_t out_left = capacity;
    for (;;) {
        const uInt in_piece = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
        const uInt out_piece = static_cast<uInt>(std::min<std::size_t>(out_left, UINT_MAX));
        z.next_in = const_cast<Bytef*>(next_in);
        z.avail_in = in_piece;
        z.next_out = next_out;
        z.avail_out = out_piece;
        const int flush = in_piece == in_left ? Z_FINISH : Z_NO_FLUSH;
        const int result = ::deflate(&z, flush);
        next_in += in_piece - z.avail_in;
        in_left -= in_piece - z.avail_in;
        next_out += out_piece - z.avail_out;
        out_left -= out_piece - z.avail_out;
        if (result == Z_STREAM_END)
            return capacity - out_left;
        if ((result != Z_OK && result != Z_BUF_ERROR) || out_left == 0)
            return 0;
    }
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
    auto* bytes = static_cast<const Bytef*>(data);
    while (size > 0) {
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes, piece));
        bytes += piece;
        size -= piece;
    }
    return crc;
}

}  // namespace zipdeflate
