// unzip_inflate.cpp - fuzz target: inflate on arbitrary member data (see unzip_fuzz_member.cpp),
// and against zlib: whatever zlib's raw inflate decodes completely, ours must decode alike.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/unzip/error_stub.h"
#include "unzip/unzip.h"

int fuzz_unzip_member(uint16_t method, const uint8_t* data, std::size_t size);

namespace {

std::size_t keep_write(void* context, const uint8_t* data, std::size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + size);
    return size;
}

// zlib's output when it decodes all of data as one raw deflate stream, else false.
bool zlib_inflate(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        return false;
    }
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    uint8_t block[16384];
    int result = Z_OK;
    while (result == Z_OK && out.size() < (1u << 24)) {
        z.next_out = block;
        z.avail_out = sizeof block;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), block, block + (sizeof block - z.avail_out));
    }
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz_unzip_member(8, data, size);

    // The member's data behind the 4 bytes that choose its sizes, taken whole.
    if (size < 4) {
        return 0;
    }
    data += 4;
    size -= 4;
    std::vector<uint8_t> expected;
    if (!zlib_inflate(data, size, expected)) {
        return 0;
    }
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), expected.data(), static_cast<uInt>(expected.size())));
    std::vector<uint8_t> ours;
    open_window();
    in_open_memory(data, size);
    out_open_sink(keep_write, &ours);
    try {
        decode_member(8, 0, static_cast<uint32_t>(size), static_cast<uint32_t>(expected.size()),
                      crc);
    } catch (const FatalError&) {
        std::abort();
    }
    if (ours != expected) {
        std::abort();
    }
    return 0;
}
