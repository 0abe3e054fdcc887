// unzip_explode.cpp - fuzz target: explode on arbitrary member data (see unzip_fuzz_member.cpp).
#include <cstddef>
#include <cstdint>

int fuzz_unzip_member(uint16_t method, const uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return fuzz_unzip_member(6, data, size);
}
