// crc32.cpp - CRC-32 by tables (sixteen bytes per step) and by carry-less multiplication.
//
// The table path: TABLE[k][b] is the register change of byte b followed by k zero bytes, so
// that one step folds sixteen bytes with sixteen independent lookups. Even so the chain of
// dependent operations from one step to the next bounds the speed, so long runs are cut into
// four lanes of LANE bytes whose registers advance side by side, the later three from zero.
// Lane registers join by CRC arithmetic: the register after A and then B is the register
// after A moved on by |B| zero bytes (a multiplication by x^(8|B|) modulo the polynomial,
// done by SHIFT's four lookups) XOR the register of B alone.
//
// The carry-less path treats the data as a polynomial over GF(2), the first bit of the stream
// the highest power. Four 128-bit accumulators each stand for a 16-byte piece; moving a piece
// 512 bits further on multiplies it by x^512, which is congruent modulo the CRC polynomial to
// two 64 x 32-bit carry-less products with constants x^k mod P. The register's bits are in
// reflected order (bit 0 the highest power), where a 64 x 64-bit product comes out multiplied
// by x once more, hence the exponents one below 512 + 64 and 512. At the end the accumulators
// are folded into one, and its 16 bytes, run through the table path from a zero register,
// give the remainder: the register of all the bytes. Where the processor multiplies 256-bit
// vectors, the same runs on four accumulators of two pieces each, 128 bytes per round; where it
// multiplies 512-bit ones (AVX-512), on four accumulators of four pieces, 256 bytes per round.
#include "unzip/crc32.h"

#include <array>

#include "unzip/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define UNZIP_CRC32_CLMUL 1
#endif

namespace {

constexpr uint32_t POLYNOMIAL = 0xEDB88320u;

// The product of two registers modulo the polynomial, bits in the register's order (bit 31
// the coefficient of x^0).
constexpr uint32_t multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) {
            product ^= b;
        }
        b = (b & 1) ? (b >> 1) ^ POLYNOMIAL : b >> 1;
    }
    return product;
}

// x^k modulo the polynomial, as a register.
constexpr uint32_t power(unsigned k) {
    uint32_t r = 0x80000000u;
    for (unsigned i = 0; i < k; ++i) {
        r = (r & 1) ? (r >> 1) ^ POLYNOMIAL : r >> 1;
    }
    return r;
}

constexpr std::size_t LANE = 2048;

// x^(8 LANE): what moves a register on by LANE zero bytes.
constexpr uint32_t LANE_POWER = power(8 * LANE);

// TABLE[k][b]: byte b followed by k zero bytes. SHIFT[k][b]: byte b at byte k of a register,
// moved on by LANE zero bytes. The 20 KiB of tables are made on first use instead of being
// stored in the program, which every package carries; making them takes a few microseconds.
// Like the decompression state, they belong to the one thread that decodes.
std::array<std::array<uint32_t, 256>, 16> TABLE;
std::array<std::array<uint32_t, 256>, 4> SHIFT;
bool tables_made = false;

void make_tables() {
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? (c >> 1) ^ POLYNOMIAL : c >> 1;
        }
        TABLE[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b) {
        for (std::size_t k = 1; k < TABLE.size(); ++k) {
            const uint32_t prev = TABLE[k - 1][b];
            TABLE[k][b] = (prev >> 8) ^ TABLE[0][prev & 0xFF];
        }
    }
    // A product is linear in each factor: an entry is the XOR of the entries of its bits.
    for (uint32_t k = 0; k < SHIFT.size(); ++k) {
        SHIFT[k][0] = 0;
        for (uint32_t bit = 1; bit < 256; bit <<= 1) {
            SHIFT[k][bit] = multiply(bit << (8 * k), LANE_POWER);
        }
        for (uint32_t b = 1; b < 256; ++b) {
            const uint32_t lowest = b & (~b + 1);
            SHIFT[k][b] = SHIFT[k][b ^ lowest] ^ SHIFT[k][lowest];
        }
    }
    tables_made = true;
}

inline void need_tables() {
    if (!tables_made) {
        make_tables();
    }
}

inline uint32_t shift_lane(uint32_t c) {
    return SHIFT[0][c & 0xFF] ^ SHIFT[1][(c >> 8) & 0xFF] ^ SHIFT[2][(c >> 16) & 0xFF] ^
           SHIFT[3][c >> 24];
}

// Written out byte by byte, which compilers turn into one load on little-endian machines.
inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint32_t step16(uint32_t c, const uint8_t* p) {
    const uint32_t a = c ^ load_le32(p);
    const uint32_t b = load_le32(p + 4);
    const uint32_t d = load_le32(p + 8);
    const uint32_t e = load_le32(p + 12);
    return TABLE[15][a & 0xFF] ^ TABLE[14][(a >> 8) & 0xFF] ^ TABLE[13][(a >> 16) & 0xFF] ^
           TABLE[12][a >> 24] ^ TABLE[11][b & 0xFF] ^ TABLE[10][(b >> 8) & 0xFF] ^
           TABLE[9][(b >> 16) & 0xFF] ^ TABLE[8][b >> 24] ^ TABLE[7][d & 0xFF] ^
           TABLE[6][(d >> 8) & 0xFF] ^ TABLE[5][(d >> 16) & 0xFF] ^ TABLE[4][d >> 24] ^
           TABLE[3][e & 0xFF] ^ TABLE[2][(e >> 8) & 0xFF] ^ TABLE[1][(e >> 16) & 0xFF] ^
           TABLE[0][e >> 24];
}

#if defined(UNZIP_CRC32_CLMUL)

// x^k mod P in the register's reflected order, placed in the high half of a 64-bit lane
// (bit 63 - j holds the coefficient of x^j).
constexpr uint64_t power_mod(unsigned k) {
    return uint64_t{power(k)} << 32;
}

// Folding distances: 512 bits (four accumulators) and 128 bits (one).
constexpr uint64_t FOLD512_LOW = power_mod(512 + 64 - 1);
constexpr uint64_t FOLD512_HIGH = power_mod(512 - 1);
constexpr uint64_t FOLD128_LOW = power_mod(128 + 64 - 1);
constexpr uint64_t FOLD128_HIGH = power_mod(128 - 1);
// The same for the 256-bit path: 1024 bits (four accumulators) and 256 bits (one).
constexpr uint64_t FOLD1024_LOW = power_mod(1024 + 64 - 1);
constexpr uint64_t FOLD1024_HIGH = power_mod(1024 - 1);
constexpr uint64_t FOLD256_LOW = power_mod(256 + 64 - 1);
constexpr uint64_t FOLD256_HIGH = power_mod(256 - 1);
// And for the 512-bit path: 2048 bits (four accumulators); one accumulator moves on by 512
// bits with the constants of the 128-bit path's four.
constexpr uint64_t FOLD2048_LOW = power_mod(2048 + 64 - 1);
constexpr uint64_t FOLD2048_HIGH = power_mod(2048 - 1);

// The 32-bit Windows ABI keeps the stack 4-byte aligned only: realign it on entry, since the
// vector code may spill to 16-byte aligned stack slots.
#if defined(__i386__)
#define CLMUL_FUNCTION __attribute__((target("pclmul,sse4.1"), force_align_arg_pointer))
#define WIDE_FUNCTION \
    __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"), force_align_arg_pointer))
#define AVX512_FUNCTION                                                      \
    __attribute__((target("avx512f,avx512vl,avx2,vpclmulqdq,pclmul,sse4.1"), \
                   force_align_arg_pointer))
#else
#define CLMUL_FUNCTION __attribute__((target("pclmul,sse4.1")))
#define WIDE_FUNCTION __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
#define AVX512_FUNCTION __attribute__((target("avx512f,avx512vl,avx2,vpclmulqdq,pclmul,sse4.1")))
#endif

CLMUL_FUNCTION inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

CLMUL_FUNCTION inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

WIDE_FUNCTION inline __m256i fold256(__m256i x, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                            _mm256_clmulepi64_epi128(x, k, 0x11));
}

WIDE_FUNCTION inline __m256i load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// fold(x, k) XOR y in one more instruction: the three-way XOR of AVX-512.
AVX512_FUNCTION inline __m512i fold512_xor(__m512i x, __m512i k, __m512i y) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), y, 0x96);
}

AVX512_FUNCTION inline __m512i load512(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}

bool detect_clmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return false;
    }
    return (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
}

// Carry-less multiplication of 256-bit vectors (VPCLMULQDQ with AVX2), and an operating
// system that saves the 256-bit registers.
bool detect_wide() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!detect_clmul() || __get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 ||
        (c & bit_AVX) == 0) {
        return false;
    }
    unsigned xcr0 = 0;
    unsigned xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 6) != 6 || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return false;
    }
    return (b & bit_AVX2) != 0 && (c & bit_VPCLMULQDQ) != 0;
}

// The 256-bit path's features, AVX-512 (its foundation and the 128- and 256-bit forms of its
// instructions), and an operating system that saves the 512-bit registers and the masks.
bool detect_avx512() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!detect_wide()) {
        return false;
    }
    unsigned xcr0 = 0;
    unsigned xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 0xE6) != 0xE6 || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return false;
    }
    return (b & bit_AVX512F) != 0 && (b & bit_AVX512VL) != 0;
}

// The last step of both carry-less paths: the remaining 16-byte pieces folded into x, whose
// 16 bytes then go through the table path from a zero register, and the last bytes.
CLMUL_FUNCTION inline uint32_t finish(__m128i x, const uint8_t* data, std::size_t size) {
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(FOLD128_HIGH), static_cast<long long>(FOLD128_LOW));
    while (size >= 16) {
        x = _mm_xor_si128(fold(x, k128), load(data));
        data += 16;
        size -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    need_tables();
    return crc32_portable(step16(0, rest), data, size);
}

#endif

}  // namespace

void crc32_update(uint8_t b, uint32_t& crc) {
    need_tables();
    crc = TABLE[0][(crc ^ b) & 0xFF] ^ (crc >> 8);
}

uint32_t crc32_portable(uint32_t crc, const uint8_t* data, std::size_t size) {
    need_tables();
    uint32_t c = crc;
    while (size >= 4 * LANE) {
        uint32_t c1 = 0;
        uint32_t c2 = 0;
        uint32_t c3 = 0;
        for (std::size_t i = 0; i < LANE; i += 16) {
            c = step16(c, data + i);
            c1 = step16(c1, data + LANE + i);
            c2 = step16(c2, data + 2 * LANE + i);
            c3 = step16(c3, data + 3 * LANE + i);
        }
        c = shift_lane(shift_lane(shift_lane(c) ^ c1) ^ c2) ^ c3;
        data += 4 * LANE;
        size -= 4 * LANE;
    }
    while (size >= 16) {
        c = step16(c, data);
        data += 16;
        size -= 16;
    }
    while (size-- != 0) {
        c = TABLE[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
    }
    return c;
}

#if defined(UNZIP_CRC32_CLMUL)

bool crc32_clmul_available() {
    static const bool available = detect_clmul();
    return available;
}

CLMUL_FUNCTION uint32_t crc32_clmul(uint32_t crc, const uint8_t* data, std::size_t size) {
    if (size < 64) {
        return crc32_portable(crc, data, size);
    }
    // The register enters as the first 32 bits of the data, XORed in.
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    size -= 64;
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(FOLD512_HIGH), static_cast<long long>(FOLD512_LOW));
    while (size >= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(data));
        x1 = _mm_xor_si128(fold(x1, k512), load(data + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(data + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(data + 48));
        data += 64;
        size -= 64;
    }
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(FOLD128_HIGH), static_cast<long long>(FOLD128_LOW));
    x1 = _mm_xor_si128(fold(x0, k128), x1);
    x2 = _mm_xor_si128(fold(x1, k128), x2);
    x3 = _mm_xor_si128(fold(x2, k128), x3);
    return finish(x3, data, size);
}

bool crc32_wide_available() {
    static const bool available = detect_wide();
    return available;
}

WIDE_FUNCTION uint32_t crc32_wide(uint32_t crc, const uint8_t* data, std::size_t size) {
    if (size < 256) {
        return crc32_clmul(crc, data, size);
    }
    // Four accumulators of 32 bytes, each two 16-byte pieces that move on by 1024 bits.
    __m256i x0 = _mm256_xor_si256(load256(data),
                                  _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
    __m256i x1 = load256(data + 32);
    __m256i x2 = load256(data + 64);
    __m256i x3 = load256(data + 96);
    data += 128;
    size -= 128;
    const __m256i k1024 = _mm256_set_epi64x(
        static_cast<long long>(FOLD1024_HIGH), static_cast<long long>(FOLD1024_LOW),
        static_cast<long long>(FOLD1024_HIGH), static_cast<long long>(FOLD1024_LOW));
    while (size >= 128) {
        x0 = _mm256_xor_si256(fold256(x0, k1024), load256(data));
        x1 = _mm256_xor_si256(fold256(x1, k1024), load256(data + 32));
        x2 = _mm256_xor_si256(fold256(x2, k1024), load256(data + 64));
        x3 = _mm256_xor_si256(fold256(x3, k1024), load256(data + 96));
        data += 128;
        size -= 128;
    }
    const __m256i k256 = _mm256_set_epi64x(
        static_cast<long long>(FOLD256_HIGH), static_cast<long long>(FOLD256_LOW),
        static_cast<long long>(FOLD256_HIGH), static_cast<long long>(FOLD256_LOW));
    x1 = _mm256_xor_si256(fold256(x0, k256), x1);
    x2 = _mm256_xor_si256(fold256(x1, k256), x2);
    x3 = _mm256_xor_si256(fold256(x2, k256), x3);
    // The low 16 bytes come first in the stream: move them on by 128 bits onto the high ones.
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(FOLD128_HIGH), static_cast<long long>(FOLD128_LOW));
    const __m128i x =
        _mm_xor_si128(fold(_mm256_castsi256_si128(x3), k128), _mm256_extracti128_si256(x3, 1));
    // Leave the upper halves of the vector registers clean: 128-bit instructions of the older
    // encoding that follow (in the caller, or in the 128-bit path) would otherwise wait on them.
    _mm256_zeroupper();
    return finish(x, data, size);
}

bool crc32_avx512_available() {
    static const bool available = detect_avx512();
    return available;
}

AVX512_FUNCTION uint32_t crc32_avx512(uint32_t crc, const uint8_t* data, std::size_t size) {
    if (size < 512) {
        return crc32_wide(crc, data, size);
    }
    // Four accumulators of 64 bytes, each four 16-byte pieces that move on by 2048 bits.
    __m512i x0 = _mm512_xor_si512(
        load512(data),
        _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
    __m512i x1 = load512(data + 64);
    __m512i x2 = load512(data + 128);
    __m512i x3 = load512(data + 192);
    data += 256;
    size -= 256;
    const __m512i k2048 = _mm512_set_epi64(
        static_cast<long long>(FOLD2048_HIGH), static_cast<long long>(FOLD2048_LOW),
        static_cast<long long>(FOLD2048_HIGH), static_cast<long long>(FOLD2048_LOW),
        static_cast<long long>(FOLD2048_HIGH), static_cast<long long>(FOLD2048_LOW),
        static_cast<long long>(FOLD2048_HIGH), static_cast<long long>(FOLD2048_LOW));
    while (size >= 256) {
        x0 = fold512_xor(x0, k2048, load512(data));
        x1 = fold512_xor(x1, k2048, load512(data + 64));
        x2 = fold512_xor(x2, k2048, load512(data + 128));
        x3 = fold512_xor(x3, k2048, load512(data + 192));
        data += 256;
        size -= 256;
    }
    const __m512i k512 =
        _mm512_set_epi64(static_cast<long long>(FOLD512_HIGH), static_cast<long long>(FOLD512_LOW),
                         static_cast<long long>(FOLD512_HIGH), static_cast<long long>(FOLD512_LOW),
                         static_cast<long long>(FOLD512_HIGH), static_cast<long long>(FOLD512_LOW),
                         static_cast<long long>(FOLD512_HIGH), static_cast<long long>(FOLD512_LOW));
    x1 = fold512_xor(x0, k512, x1);
    x2 = fold512_xor(x1, k512, x2);
    x3 = fold512_xor(x2, k512, x3);
    // The low 32 bytes come first in the stream: move them on by 256 bits onto the high ones,
    // then the low 16 bytes of those by 128 bits onto the high ones. (The halves are taken out
    // with zero masks: this compiler's plain forms leave an undefined value it warns about.)
    const __m256i k256 = _mm256_set_epi64x(
        static_cast<long long>(FOLD256_HIGH), static_cast<long long>(FOLD256_LOW),
        static_cast<long long>(FOLD256_HIGH), static_cast<long long>(FOLD256_LOW));
    const __m256i y = _mm256_xor_si256(fold256(_mm512_maskz_extracti64x4_epi64(0xFF, x3, 0), k256),
                                       _mm512_maskz_extracti64x4_epi64(0xFF, x3, 1));
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(FOLD128_HIGH), static_cast<long long>(FOLD128_LOW));
    const __m128i x =
        _mm_xor_si128(fold(_mm256_castsi256_si128(y), k128), _mm256_extracti128_si256(y, 1));
    _mm256_zeroupper();
    return finish(x, data, size);
}

#else

bool crc32_clmul_available() {
    return false;
}

uint32_t crc32_clmul(uint32_t crc, const uint8_t* data, std::size_t size) {
    return crc32_portable(crc, data, size);
}

bool crc32_wide_available() {
    return false;
}

uint32_t crc32_wide(uint32_t crc, const uint8_t* data, std::size_t size) {
    return crc32_portable(crc, data, size);
}

bool crc32_avx512_available() {
    return false;
}

uint32_t crc32_avx512(uint32_t crc, const uint8_t* data, std::size_t size) {
    return crc32_portable(crc, data, size);
}

#endif

Crc32Path crc32_path() {
    if (crc32_avx512_available() &&
        cpu_features_allowed(CPU_AVX512 | CPU_VPCLMULQDQ | CPU_PCLMULQDQ)) {
        return Crc32Path::avx512;
    }
    if (crc32_wide_available() && cpu_features_allowed(CPU_VPCLMULQDQ | CPU_PCLMULQDQ)) {
        return Crc32Path::wide;
    }
    if (crc32_clmul_available() && cpu_features_allowed(CPU_PCLMULQDQ)) {
        return Crc32Path::clmul;
    }
    return Crc32Path::portable;
}

void crc32_update_block(const uint8_t* data, std::size_t size, uint32_t& crc) {
    switch (crc32_path()) {
        case Crc32Path::avx512:
            crc = crc32_avx512(crc, data, size);
            break;
        case Crc32Path::wide:
            crc = crc32_wide(crc, data, size);
            break;
        case Crc32Path::clmul:
            crc = crc32_clmul(crc, data, size);
            break;
        case Crc32Path::portable:
            crc = crc32_portable(crc, data, size);
            break;
    }
}
