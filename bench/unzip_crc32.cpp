// unzip_crc32.cpp - CRC-32 speed: our paths against zlib's, libdeflate's and ISA-L's.
//
// Each engine folds the same random block, 32 KiB (a window block, in cache) or 4 MiB, over
// and over. GB/s is 10^9 bytes per second. "ours" is what crc32_update_block chooses on this
// processor; "portable", "clmul", "wide" and "avx512" are its paths.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>

#include "tests/unzip/test_support.h"
#include "unzip/crc32.h"

namespace {

// Measures CRC-32 throughput of several implementations on identical data. Small wrappers give the
// library calls and the in-place crc32_update_block one common signature, so that bm_crc can time
// any of them through a function pointer. main prints the path chosen for this processor, then
// registers each usable engine at two block sizes and runs them.
uint32_t ours(uint32_t crc, const uint8_t* data, std::size_t size) {
    crc32_update_block(data, size, crc);
    return crc;
}

uint32_t with_zlib(uint32_t crc, const uint8_t* data, std::size_t size) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

uint32_t with_libdeflate(uint32_t crc, const uint8_t* data, std::size_t size) {
    return libdeflate_crc32(crc, data, size);
}

uint32_t with_isal(uint32_t crc, const uint8_t* data, std::size_t size) {
    return crc32_gzip_refl(crc, data, size);
}

using Engine = uint32_t (*)(uint32_t, const uint8_t*, std::size_t);

void bm_crc(benchmark::State& state, Engine engine) {
    // Generated once and shared by every run; the sizes registered in main must not exceed its 4
    // MiB.
    static const Bytes data = random_bytes(4u << 20, 1);
    const auto size = static_cast<std::size_t>(state.range(0));
    uint32_t crc = 0;
    for (auto _ : state) {
        // Each result seeds the next call, so the calls form a dependent chain and none can be
        // dropped or overlapped as independent work.
        crc = engine(crc, data.data(), size);
        benchmark::DoNotOptimize(crc);
    }
    // The library multiplies this by the iterations and divides by the time: 32768 bytes per
    // microsecond shows as 32.768.
    state.counters["GB/s"] = benchmark::Counter(static_cast<double>(size) / 1e9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const Crc32Path path = crc32_path();
    std::printf("crc32_update_block uses the %s path\n",
                path == Crc32Path::avx512  ? "512-bit carry-less multiply"
                : path == Crc32Path::wide  ? "256-bit carry-less multiply"
                : path == Crc32Path::clmul ? "128-bit carry-less multiply"
                                           : "portable");
    // A path this processor cannot run gets a null pointer in place of its function.
    const struct {
        const char* name;
        Engine engine;
    } engines[] = {{"ours", ours},
                   {"portable", crc32_portable},
                   {"clmul", crc32_clmul_available() ? crc32_clmul : nullptr},
                   {"wide", crc32_wide_available() ? crc32_wide : nullptr},
                   {"avx512", crc32_avx512_available() ? crc32_avx512 : nullptr},
                   {"zlib", with_zlib},
                   {"libdeflate", with_libdeflate},
                   {"isal", with_isal}};
    for (const auto& e : engines) {
        // Null entries are left out, since calling one would crash the whole run.
        if (e.engine != nullptr) {
            // Each Arg becomes a separate run, read in bm_crc as state.range(0) and appended to
            // the name, as in crc32/zlib/32768.
            benchmark::RegisterBenchmark((std::string("crc32/") + e.name).c_str(), bm_crc, e.engine)
                ->Arg(32768)
                ->Arg(4 << 20);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
