// crc32_test.cpp - every CRC-32 path against zlib's crc32, at every length and alignment.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/unzip/test_support.h"
#include "unzip/crc32.h"

namespace {

uint32_t zlib_register(uint32_t crc, const uint8_t* data, std::size_t size) {
    // zlib takes and gives the complemented register.
    return ~static_cast<uint32_t>(crc32(~crc, data, static_cast<uInt>(size)));
}

using Path = uint32_t (*)(uint32_t, const uint8_t*, std::size_t);

uint32_t dispatched(uint32_t crc, const uint8_t* data, std::size_t size) {
    crc32_update_block(data, size, crc);
    return crc;
}

struct PathCase {
    const char* name;
    Path path;
};

const PathCase PATHS[] = {{"portable", crc32_portable},
                          {"clmul", crc32_clmul},
                          {"wide", crc32_wide},
                          {"avx512", crc32_avx512},
                          {"dispatched", dispatched}};

// Every length up to 1100 (each carry-less path's set-up, folds and tails; the widest starts
// at 512 bytes) and random longer ones, at every offset within 16 bytes, starting from random
// registers. A path this processor lacks is left out.
TEST(Crc32, EveryPathAgreesWithZlib) {
    const Bytes data = random_bytes(70000, 41);
    Rng rng(42);
    for (const PathCase& p : PATHS) {
        if ((p.path == crc32_clmul && !crc32_clmul_available()) ||
            (p.path == crc32_wide && !crc32_wide_available()) ||
            (p.path == crc32_avx512 && !crc32_avx512_available())) {
            continue;
        }
        SCOPED_TRACE(p.name);
        for (int round = 0; round < 2000; ++round) {
            const std::size_t size = round < 1100 ? round : 1100 + rng.below(60000);
            const std::size_t offset = rng.below(16);
            const uint32_t start =
                round % 2 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng.engine()());
            const uint8_t* at = data.data() + offset;
            ASSERT_EQ(zlib_register(start, at, size), p.path(start, at, size))
                << "size " << size << " offset " << offset;
        }
    }
}

}  // namespace
