// member.cpp - one member from prepared state to checked output: dispatch on the method.
#include "unzip/decoder.h"

bool method_supported(uint16_t method) {
    return method <= 6 || method == 8 || method == 9;
}

bool member_refused(uint16_t method, uint16_t flags) {
    return (method == 8 || method == 9) && (flags & 0x0008) != 0;
}

bool unpack_member(uint16_t method, uint16_t flags, uint64_t packed_size, uint64_t size) {
    if (!method_supported(method)) {
        return false;
    }
    prepare_member(packed_size, size, method == 9 ? DEFLATE64_WINDOW_SIZE : WINDOW_SIZE);
    switch (method) {
        case 0:
            unstore_member();
            break;
        case 1:
            unshrink_member();
            break;
        case 6:
            explode_member(flags);
            break;
        case 8:
            inflate_member(flags);
            break;
        case 9:
            inflate64_member(flags);
            break;
        default:
            unreduce_member(method, size);
            break;
    }
    flush_window();
    return true;
}

void check_member(uint32_t crc32) {
    if (unzip_io.compressed_left != 0) {
        fatal_error(ERR_DATA_INTEGRITY);
    }
    if (~unzip_io.crc != crc32) {
        fatal_error(ERR_CRC);
    }
    // Every byte past the declared size was refused as it came; here the output is not
    // allowed to fall short of it either.
    if (unzip_io.output_left != 0) {
        fatal_error(ERR_DATA_INTEGRITY);
    }
}

bool decode_member(uint16_t method, uint16_t flags, uint64_t packed_size, uint64_t size,
                   uint32_t crc32) {
    if (!unpack_member(method, flags, packed_size, size)) {
        return false;
    }
    check_member(crc32);
    return true;
}
