// unzip_legacy.cpp - explode, unshrink and unreduce on the largest members of the fixtures.
//
// For each legacy method (and deflate, for comparison), the largest unencrypted member of the
// legacy fixture archives is decoded from memory into a sink that takes the 32 KiB window
// blocks; MB/s is 10^6 bytes of output per second. peak_KiB is the heap one decode takes,
// window and tables.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/unzip/error_stub.h"
#include "tests/unzip/test_support.h"
#include "unzip/unzip.h"

namespace {

struct Largest {
    std::string label;
    Bytes data;  // the member's compressed bytes
    Member member;
};

std::size_t sink_write(void* context, const uint8_t*, std::size_t size) {
    *static_cast<std::size_t*>(context) += size;
    return size;
}

// The largest member of each method (of each dictionary and tree layout for implode), by
// uncompressed size.
std::vector<Largest> largest_members() {
    struct Kind {
        uint16_t method;
        uint16_t layout;  // flags bits 1 and 2
    };
    const Kind kinds[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {6, 6}, {8, 0}};
    std::vector<Largest> found(std::size(kinds));
    for (const auto& entry : std::filesystem::directory_iterator(fixture_dir())) {
        if (entry.path().extension() != ".zip") {
            continue;
        }
        const Bytes archive = test::read_bytes(entry.path().string());
        for (const ZipEntry& e : read_zip(archive)) {
            const uint16_t layout = e.member.method == 6 ? e.member.flags & 6 : 0;
            for (std::size_t i = 0; i < std::size(kinds); ++i) {
                if (e.member.method == kinds[i].method && layout == kinds[i].layout &&
                    (e.member.flags & 1) == 0 && e.member.size > found[i].member.size) {
                    found[i].label = entry.path().filename().string() + ":" + e.name;
                    found[i].member = e.member;
                    const auto from = archive.begin() + static_cast<std::ptrdiff_t>(e.data_offset);
                    found[i].data.assign(from, from + e.member.packed_size);
                }
            }
        }
    }
    return found;
}

void decode(const Largest& m, std::size_t& written) {
    written = 0;
    in_open_memory(m.data.data(), m.data.size());
    decode_member(m.member.method, m.member.flags, m.member.packed_size, m.member.size,
                  m.member.crc32);
}

void bm_decode(benchmark::State& state, const Largest* m) {
    std::size_t written = 0;
    open_window();
    out_open_sink(sink_write, &written);
    for (auto _ : state) {
        decode(*m, written);
    }
    if (written != m->member.size) {
        state.SkipWithError("wrong output size");
    }
    close_window();
    start_heap_watch();
    open_window();
    decode(*m, written);
    close_window();
    state.counters["peak_KiB"] = static_cast<double>(heap_peak()) / 1024;
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(m->member.size),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static const std::vector<Largest> members = largest_members();
    for (const Largest& m : members) {
        const std::string name = "method " + std::to_string(m.member.method) + " flags " +
                                 std::to_string(m.member.flags) + " " + m.label;
        benchmark::RegisterBenchmark(name.c_str(), bm_decode, &m)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
