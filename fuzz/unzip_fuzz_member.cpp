// unzip_fuzz_member.cpp - shared body of the unzip fuzz targets: one member from fuzz input.
//
// Input: the low two bits of byte 0 choose the member's compressed size against the data
// that follows the 4-byte header (0: all of it; 1: 17 bytes more than there are, so the
// archive ends inside the member; 2 and 3: fewer by bits 2 to 5, up to 15, so bytes are left
// over); byte 1 gives the flags and (for reduce) the factor, bytes 2 and 3 the uncompressed
// size, which the top two bits of byte 0 multiply by 1, 16, 256 or 4096 (so that members also
// reach the window's moves, past 128 KiB of output). Every run must end with success or with
// one of the errors a damaged member may raise, no method may hand on more than the
// uncompressed size, and a member that passes has handed on exactly that size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/unzip/error_stub.h"
#include "unzip/fatal_error.h"
#include "unzip/unzip.h"

namespace {

std::size_t count_write(void* context, const uint8_t*, std::size_t size) {
    *static_cast<std::size_t*>(context) += size;
    return size;
}

}  // namespace

int fuzz_unzip_member(uint16_t method, const uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::size_t body = size - 4;
    uint32_t packed = static_cast<uint32_t>(body);
    if (data[0] % 4 == 1) {
        packed += 17;
    } else if (data[0] % 4 >= 2) {
        packed -= static_cast<uint32_t>(std::min<std::size_t>(body, data[0] / 4u % 16));
    }
    uint16_t flags = 0;
    if (method == 2) {
        method = static_cast<uint16_t>(2 + data[1] % 4);
    } else if (method == 6) {
        flags = static_cast<uint16_t>(data[1] & 0x06);
    } else if (method == 8 && data[1] == 0xFF) {
        flags = 0x0008;
    }
    const uint32_t usize = (data[2] | uint32_t{data[3]} << 8) << (4 * (data[0] >> 6));

    std::size_t written = 0;
    // The window stays from one run to the next, as it does from member to member.
    open_window();
    in_open_memory(data + 4, body);
    out_open_sink(count_write, &written);
    int16_t code = 0;
    try {
        decode_member(method, flags, packed, usize, 0);
    } catch (const FatalError& e) {
        code = e.code;
    }
    if (code != 0 && code != ERR_READ_ARCHIVE && code != ERR_DATA_INTEGRITY &&
        code != ERR_UNSUPPORTED && code != ERR_CRC) {
        std::abort();
    }
    if (written > usize || (code == 0 && written != usize)) {
        std::abort();
    }
    return 0;
}
