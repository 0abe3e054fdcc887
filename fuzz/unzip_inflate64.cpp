// unzip_inflate64.cpp - fuzz target: Deflate64 on arbitrary member data (see
// unzip_fuzz_member.cpp), and against the tests' reference decoder: whatever it decodes
// completely, ours must decode alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/unzip/error_stub.h"
#include "tests/unzip/test_support.h"
#include "unzip/unzip.h"

int fuzz_unzip_member(uint16_t method, const uint8_t* data, std::size_t size);

namespace {

// The reference decodes a byte at a time: more output than this is left to the member runs.
constexpr std::size_t REFERENCE_LIMIT = std::size_t{1} << 22;

std::size_t keep_write(void* context, const uint8_t* data, std::size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + size);
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz_unzip_member(9, data, size);

    // The member's data behind the 4 bytes that choose its sizes, taken whole.
    if (size < 4) {
        return 0;
    }
    const Bytes stream(data + 4, data + size);
    const ReferenceRun reference = reference_inflate(stream, true, REFERENCE_LIMIT);
    if (!reference.complete) {
        return 0;
    }
    std::vector<uint8_t> ours;
    open_window();
    in_open_memory(stream.data(), stream.size());
    out_open_sink(keep_write, &ours);
    try {
        decode_member(9, 0, static_cast<uint32_t>(stream.size()),
                      static_cast<uint32_t>(reference.output.size()), zip_crc(reference.output));
    } catch (const FatalError&) {
        std::abort();
    }
    if (ours != reference.output) {
        std::abort();
    }
    return 0;
}
