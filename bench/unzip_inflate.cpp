// unzip_inflate.cpp - our inflate against zlib's, ISA-L's and libdeflate's on the same streams.
//
// Three corpora of 12 MiB (text: licenses, copyright files and manual pages; source: C
// headers; binary: programs) are gathered from the machine in sorted path order, or taken
// from the directory VARNEL_BENCH_CORPUS names (see corpus.h); each is announced with its
// SHA-256. Each is deflated by zlib at levels 1, 6 and 9, and every engine decodes the same
// raw deflate stream from memory into the same sink, a copy into a 4 KiB-aligned block as a
// buffered file write would make:
//   ours        streams through its window, handing 64 KiB blocks on; always with CRC-32
//   zlib        64 KiB output blocks, no CRC; zlib+crc adds crc32() over each block
//   isal        ISA-L's igzip inflate, 64 KiB output blocks, with its own CRC-32
//   libdeflate  the whole output in one buffer (a ceiling: it keeps all output in memory),
//               then handed to the sink in 64 KiB pieces; libdeflate+crc adds
//               libdeflate_crc32 over the output
// A fourth case decodes small members, as a tree of source files gives them: the source corpus
// cut into pieces of 1 to 16 KiB, each deflated by zlib at level 6 on its own, and every
// engine decodes each piece as a stream of its own (ours through one window, as keldra
// extracts an archive's members).
// The summary gives MB/s (10^6 bytes of output per second), the ratios of ours to the
// others, and the peak heap of one of our decodes (window and tables).
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "tests/unzip/error_stub.h"
#include "tests/unzip/test_support.h"
#include "unzip/unzip.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t CORPUS_SIZE = 12u << 20;
// The blocks every engine hands to the sink: the size of ours.
constexpr std::size_t BLOCK = 65536;
constexpr std::size_t ALIGNMENT = 4096;

struct FreeAligned {
    void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBlock = std::unique_ptr<uint8_t, FreeAligned>;

AlignedBlock aligned_block() {
    return AlignedBlock(static_cast<uint8_t*>(std::aligned_alloc(ALIGNMENT, BLOCK)));
}

// The sink every engine writes to.
struct Sink {
    AlignedBlock block = aligned_block();
    std::size_t total = 0;
    void take(const uint8_t* data, std::size_t size) {
        std::memcpy(block.get(), data, size);
        total += size;
    }
};

Sink sink;

std::size_t sink_write(void*, const uint8_t* data, std::size_t size) {
    sink.take(data, size);
    return size;
}

void gather_under(bench::CorpusBuilder& out, const char* dir, bool (*wanted)(const fs::path&)) {
    for (const fs::path& p : bench::sorted_files(dir, wanted)) {
        if (out.full()) {
            break;
        }
        out.add_file(p);
    }
}

const char* const CORPORA[] = {"text", "source", "binary"};

std::map<std::string, Bytes>& corpora() {
    static std::map<std::string, Bytes> all;
    return all;
}

void load_corpora() {
    const auto load = [](const char* name, const char* origin, auto gather) {
        corpora()[name] = bench::load_corpus(name, CORPUS_SIZE, origin, gather).data;
    };
    load("text", bench::TEXT_ORIGIN, bench::gather_text);
    load("source", "/usr/include/**/*.h", [](bench::CorpusBuilder& out) {
        gather_under(out, "/usr/include", [](const fs::path& p) { return p.extension() == ".h"; });
    });
    load("binary", "/usr/bin", [](bench::CorpusBuilder& out) {
        gather_under(out, "/usr/bin", [](const fs::path&) { return true; });
    });
}

// Raw deflate of size bytes at data by zlib.
Bytes zlib_raw_deflate(const uint8_t* data, std::size_t size, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(size)));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Stream {
    const Bytes* data;
    Bytes deflated;
    uint32_t crc;
};

const Stream& stream(const std::string& name, int level) {
    static std::map<std::pair<std::string, int>, Stream> cache;
    const auto key = std::make_pair(name, level);
    auto it = cache.find(key);
    if (it == cache.end()) {
        Stream s;
        s.data = &corpora().at(name);
        s.deflated = zlib_raw_deflate(s.data->data(), s.data->size(), level);
        s.crc = zip_crc(*s.data);
        it = cache.emplace(key, std::move(s)).first;
    }
    return it->second;
}

// One small member: its bytes, its raw deflate and its CRC-32.
struct SmallMember {
    Bytes data;
    Bytes deflated;
    uint32_t crc;
};

constexpr int SMALL_LEVEL = 6;
constexpr std::size_t SMALL_MIN = 1024;
constexpr std::size_t SMALL_MAX = 16384;

// The source corpus cut into members of SMALL_MIN to SMALL_MAX bytes, their sizes from a fixed
// pseudo-random sequence (so every run cuts alike).
const std::vector<SmallMember>& small_members() {
    static const std::vector<SmallMember> members = [] {
        const Bytes& source = corpora().at("source");
        std::vector<SmallMember> all;
        uint32_t state = 12345;
        for (std::size_t at = 0; at < source.size();) {
            state = state * 1103515245u + 12345u;
            const std::size_t size = std::min(
                source.size() - at, SMALL_MIN + (state >> 8) % (SMALL_MAX - SMALL_MIN + 1));
            SmallMember m;
            m.data.assign(source.begin() + static_cast<std::ptrdiff_t>(at),
                          source.begin() + static_cast<std::ptrdiff_t>(at + size));
            m.deflated = zlib_raw_deflate(m.data.data(), m.data.size(), SMALL_LEVEL);
            m.crc = zip_crc(m.data);
            all.push_back(std::move(m));
            at += size;
        }
        return all;
    }();
    return members;
}

std::size_t small_total() {
    std::size_t total = 0;
    for (const SmallMember& m : small_members()) {
        total += m.data.size();
    }
    return total;
}

void set_rate(benchmark::State& state, std::size_t total) {
    if (sink.total != total) {
        state.SkipWithError("wrong output size");
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(total),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void set_rate(benchmark::State& state, const Stream& s) {
    set_rate(state, s.data->size());
}

void decode_ours(const Stream& s) {
    in_open_memory(s.deflated.data(), s.deflated.size());
    sink.total = 0;
    decode_member(8, 0, static_cast<uint32_t>(s.deflated.size()),
                  static_cast<uint32_t>(s.data->size()), s.crc);
}

void bm_ours(benchmark::State& state, std::string name, int level) {
    const Stream& s = stream(name, level);
    open_window();
    out_open_sink(sink_write, nullptr);
    for (auto _ : state) {
        decode_ours(s);
    }
    // One more decode with the window allocated afresh, to see the heap it takes with the tables.
    close_window();
    start_heap_watch();
    open_window();
    decode_ours(s);
    state.counters["peak_KiB"] = static_cast<double>(heap_peak()) / 1024;
    set_rate(state, s);
}

// Inflates one raw deflate stream with zlib into the sink, a block at a time, with its CRC-32
// when with_crc is set, as the engines compared with it do.
void zlib_inflate(z_stream& z, const Bytes& deflated, AlignedBlock& out, bool with_crc) {
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    uLong crc = crc32(0, nullptr, 0);
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = out.get();
        z.avail_out = BLOCK;
        result = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = BLOCK - z.avail_out;
        if (with_crc) {
            crc = crc32(crc, out.get(), static_cast<uInt>(got));
        }
        sink.take(out.get(), got);
    }
    benchmark::DoNotOptimize(crc);
}

void bm_zlib(benchmark::State& state, std::string name, int level, bool with_crc) {
    const Stream& s = stream(name, level);
    AlignedBlock out = aligned_block();
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state) {
        sink.total = 0;
        zlib_inflate(z, s.deflated, out, with_crc);
    }
    inflateEnd(&z);
    set_rate(state, s);
}

void bm_isal(benchmark::State& state, std::string name, int level) {
    const Stream& s = stream(name, level);
    AlignedBlock out = aligned_block();
    const auto z = std::make_unique<inflate_state>();
    uint32_t crc = 0;
    for (auto _ : state) {
        isal_inflate_init(z.get());
        z->crc_flag = ISAL_GZIP_NO_HDR;
        z->next_in = const_cast<uint8_t*>(s.deflated.data());
        z->avail_in = static_cast<uint32_t>(s.deflated.size());
        sink.total = 0;
        while (z->block_state != ISAL_BLOCK_FINISH) {
            z->next_out = out.get();
            z->avail_out = BLOCK;
            if (isal_inflate(z.get()) != ISAL_DECOMP_OK) {
                state.SkipWithError("isal_inflate failed");
                return;
            }
            sink.take(out.get(), BLOCK - z->avail_out);
        }
        crc = z->crc;
    }
    if (crc != s.crc) {
        state.SkipWithError("wrong CRC-32");
    }
    set_rate(state, s);
}

void bm_libdeflate(benchmark::State& state, std::string name, int level, bool with_crc) {
    const Stream& s = stream(name, level);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes whole(s.data->size());
    uint32_t crc = 0;
    for (auto _ : state) {
        std::size_t got = 0;
        if (libdeflate_deflate_decompress(d, s.deflated.data(), s.deflated.size(), whole.data(),
                                          whole.size(), &got) != LIBDEFLATE_SUCCESS) {
            state.SkipWithError("libdeflate failed");
            break;
        }
        if (with_crc) {
            crc = libdeflate_crc32(0, whole.data(), got);
        }
        sink.total = 0;
        for (std::size_t at = 0; at < got; at += BLOCK) {
            sink.take(whole.data() + at, std::min(BLOCK, got - at));
        }
        benchmark::DoNotOptimize(crc);
    }
    libdeflate_free_decompressor(d);
    if (with_crc && crc != s.crc) {
        state.SkipWithError("wrong CRC-32");
    }
    set_rate(state, s);
}

void decode_small_ours() {
    sink.total = 0;
    for (const SmallMember& m : small_members()) {
        in_open_memory(m.deflated.data(), m.deflated.size());
        decode_member(8, 0, static_cast<uint32_t>(m.deflated.size()),
                      static_cast<uint32_t>(m.data.size()), m.crc);
    }
}

void bm_small_ours(benchmark::State& state) {
    open_window();
    out_open_sink(sink_write, nullptr);
    for (auto _ : state) {
        decode_small_ours();
    }
    close_window();
    start_heap_watch();
    open_window();
    decode_small_ours();
    state.counters["peak_KiB"] = static_cast<double>(heap_peak()) / 1024;
    set_rate(state, small_total());
}

void bm_small_zlib(benchmark::State& state, bool with_crc) {
    AlignedBlock out = aligned_block();
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state) {
        sink.total = 0;
        for (const SmallMember& m : small_members()) {
            zlib_inflate(z, m.deflated, out, with_crc);
        }
    }
    inflateEnd(&z);
    set_rate(state, small_total());
}

void bm_small_isal(benchmark::State& state) {
    AlignedBlock out = aligned_block();
    const auto z = std::make_unique<inflate_state>();
    for (auto _ : state) {
        sink.total = 0;
        for (const SmallMember& m : small_members()) {
            isal_inflate_init(z.get());
            z->crc_flag = ISAL_GZIP_NO_HDR;
            z->next_in = const_cast<uint8_t*>(m.deflated.data());
            z->avail_in = static_cast<uint32_t>(m.deflated.size());
            while (z->block_state != ISAL_BLOCK_FINISH) {
                z->next_out = out.get();
                z->avail_out = BLOCK;
                if (isal_inflate(z.get()) != ISAL_DECOMP_OK) {
                    state.SkipWithError("isal_inflate failed");
                    return;
                }
                sink.take(out.get(), BLOCK - z->avail_out);
            }
            if (z->crc != m.crc) {
                state.SkipWithError("wrong CRC-32");
                return;
            }
        }
    }
    set_rate(state, small_total());
}

void bm_small_libdeflate(benchmark::State& state, bool with_crc) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes whole(SMALL_MAX);
    for (auto _ : state) {
        sink.total = 0;
        for (const SmallMember& m : small_members()) {
            std::size_t got = 0;
            if (libdeflate_deflate_decompress(d, m.deflated.data(), m.deflated.size(), whole.data(),
                                              m.data.size(), &got) != LIBDEFLATE_SUCCESS) {
                state.SkipWithError("libdeflate failed");
                break;
            }
            if (with_crc && libdeflate_crc32(0, whole.data(), got) != m.crc) {
                state.SkipWithError("wrong CRC-32");
                break;
            }
            sink.take(whole.data(), got);
        }
    }
    libdeflate_free_decompressor(d);
    set_rate(state, small_total());
}

// Prints, after the usual table, each corpus and level with the engines side by side.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // With repetitions, the median stands for the run.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") {
                continue;
            }
            std::string name = r.run_name.function_name;
            for (const auto& [counter, value] : r.counters) {
                values_[name][counter] = value.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nMB/s of output\n%-7s %5s %7s %7s %7s %7s %7s %7s %6s %6s %6s %6s %5s\n",
                    "corpus", "level", "ours", "zlib", "+crc", "isal", "ldefl", "+crc", "/zlib",
                    "/isal", "/ldefl", "/+crc", "KiB");
        const auto row = [&](const char* c, int level) {
            const std::string base = std::string("inflate/") + c + "/" + std::to_string(level);
            const double ours = mbps(base + "/ours");
            if (ours == 0) {
                return;
            }
            const double zlib = mbps(base + "/zlib");
            const double isal = mbps(base + "/isal");
            const double ldefl = mbps(base + "/libdeflate");
            const double ldefl_crc = mbps(base + "/libdeflate+crc");
            std::printf(
                "%-7s %5d %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f %6.2f %6.2f %6.2f %6.2f %5.0f\n", c,
                level, ours, zlib, mbps(base + "/zlib+crc"), isal, ldefl, ldefl_crc,
                ratio(ours, zlib), ratio(ours, isal), ratio(ours, ldefl), ratio(ours, ldefl_crc),
                value(base + "/ours", "peak_KiB"));
        };
        for (const char* c : CORPORA) {
            for (const int level : {1, 6, 9}) {
                row(c, level);
            }
        }
        row("small", SMALL_LEVEL);
        std::printf(
            "(/zlib, /isal, /ldefl, /+crc: ours divided by that engine's rate; small: "
            "members of 1 to 16 KiB)\n");
    }

  private:
    static double ratio(double a, double b) { return b == 0 ? 0 : a / b; }
    double mbps(const std::string& run) { return value(run, "MB/s") / 1e6; }
    double value(const std::string& run, const std::string& counter) {
        const auto r = values_.find(run);
        if (r == values_.end()) {
            return 0;
        }
        const auto v = r->second.find(counter);
        return v == r->second.end() ? 0 : v->second;
    }
    std::map<std::string, std::map<std::string, double>> values_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    load_corpora();
    for (const char* c : CORPORA) {
        for (const int level : {1, 6, 9}) {
            const std::string base = std::string("inflate/") + c + "/" + std::to_string(level);
            const auto add = [&](const char* engine, auto function, auto... arguments) {
                benchmark::RegisterBenchmark((base + "/" + engine).c_str(), function, c, level,
                                             arguments...)
                    ->Unit(benchmark::kMillisecond);
            };
            add("ours", bm_ours);
            add("zlib", bm_zlib, false);
            add("zlib+crc", bm_zlib, true);
            add("isal", bm_isal);
            add("libdeflate", bm_libdeflate, false);
            add("libdeflate+crc", bm_libdeflate, true);
        }
    }
    const std::string small = "inflate/small/" + std::to_string(SMALL_LEVEL) + "/";
    const auto add_small = [&](const char* engine, auto function, auto... arguments) {
        benchmark::RegisterBenchmark((small + engine).c_str(), function, arguments...)
            ->Unit(benchmark::kMillisecond);
    };
    add_small("ours", bm_small_ours);
    add_small("zlib", bm_small_zlib, false);
    add_small("zlib+crc", bm_small_zlib, true);
    add_small("isal", bm_small_isal);
    add_small("libdeflate", bm_small_libdeflate, false);
    add_small("libdeflate+crc", bm_small_libdeflate, true);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    close_window();
    return 0;
}
