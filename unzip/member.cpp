// member.cpp - one member from prepared state to checked output: dispatch on the method.
#include "unzip/decoder.h"

bool method_supported(uint16_t method) {
    return method <= 6 || method == 8 || method == 9;
}

bool member_refused(uint16_t method, uint16_t flags) {
    return (method == 8 || method == 9) && (flags & 0x0008) != 0;
}

bool unpack_member(UnzipIo& io, uint16_t method, uint16_t flags, uint64_t packed_size,
                   uint64_t size) {
    if (!method_supported(method)) {
        return false;
    }
    prepare_member(io, packed_size, size, method == 9 ? DEFLATE64_WINDOW_SIZE : WINDOW_SIZE);
    switch (method) {
        case 0:
            unstore_member(io);
            break;
        case 1:
            unshrink_member(io);
            break;
        case 6:
            explode_member(io, flags);
            break;
        case 8:
            inflate_member(io, flags);
            break;
        case 9:
            inflate64_member(io, flags);
            break;
        default:
            unreduce_member(io, method, size);
            break;
    }
    flush_window(io);
    return true;
}

void check_member(UnzipIo& io, uint32_t crc32) {
    if (io.compressed_left != 0) {
        fail_decode(io, ERR_DATA_INTEGRITY);
    }
    if (~io.crc != crc32) {
        fail_decode(io, ERR_CRC);
    }
    // Every byte past the declared size was refused as it came; here the output is not
    // allowed to fall short of it either.
    if (io.output_left != 0) {
        fail_decode(io, ERR_DATA_INTEGRITY);
    }
}

bool decode_member(UnzipIo& io, uint16_t method, uint16_t flags, uint64_t packed_size,
                   uint64_t size, uint32_t crc32) {
    if (!unpack_member(io, method, flags, packed_size, size)) {
        return false;
    }
    check_member(io, crc32);
    return true;
}
