// unzip_inflate.cpp - our inflate against zlib's on the same raw deflate streams.
//
// Corpora of at least 12 MiB are gathered from the machine: text (licenses, copyright files
// and manual pages), C headers, and programs. Each is deflated by zlib at levels 1, 6 and 9.
// Both engines decode from memory and hand their output in 32 KiB blocks to the same sink, a
// copy into a 4 KiB-aligned block as a buffered file write would make. Ours always folds
// every byte into the member's CRC-32; zlib's raw inflate does not, so zlib runs twice, alone
// and with crc32() over each block. The summary gives MB/s (10^6 bytes of output per second)
// and the ratios, and the peak heap of one of our decodes (window and tables).
#include <benchmark/benchmark.h>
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

#include "tests/unzip/error_stub.h"
#include "tests/unzip/test_support.h"
#include "unzip/unzip.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t CORPUS_SIZE = 12u << 20;
constexpr std::size_t BLOCK = 32768;
constexpr std::size_t ALIGNMENT = 4096;

struct FreeAligned {
    void operator()(uint8_t* p) const { std::free(p); }
};
using AlignedBlock = std::unique_ptr<uint8_t, FreeAligned>;

AlignedBlock aligned_block() {
    return AlignedBlock(static_cast<uint8_t*>(std::aligned_alloc(ALIGNMENT, BLOCK)));
}

// The sink both engines write to.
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

std::vector<fs::path> files_under(const fs::path& dir, bool (*wanted)(const fs::path&)) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink() && it->is_regular_file() && wanted(it->path())) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void append_file(Bytes& out, const fs::path& path, std::size_t limit) {
    const Bytes b = read_file(path.string());
    out.insert(out.end(), b.begin(),
               b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), limit - out.size())));
}

void append_gzip(Bytes& out, const fs::path& path, std::size_t limit) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) {
        return;
    }
    uint8_t buffer[65536];
    int got = 0;
    while (out.size() < limit && (got = gzread(f, buffer, sizeof buffer)) > 0) {
        out.insert(out.end(), buffer,
                   buffer + std::min(static_cast<std::size_t>(got), limit - out.size()));
    }
    gzclose(f);
}

Bytes text_corpus() {
    Bytes out;
    for (const fs::path& p :
         files_under("/usr/share/common-licenses", [](const fs::path&) { return true; })) {
        append_file(out, p, CORPUS_SIZE);
    }
    for (const fs::path& p : files_under(
             "/usr/share/doc", [](const fs::path& p) { return p.filename() == "copyright"; })) {
        if (out.size() >= CORPUS_SIZE / 3) {
            break;
        }
        append_file(out, p, CORPUS_SIZE / 3);
    }
    for (const fs::path& p :
         files_under("/usr/share/man", [](const fs::path& p) { return p.extension() == ".gz"; })) {
        if (out.size() >= CORPUS_SIZE) {
            break;
        }
        append_gzip(out, p, CORPUS_SIZE);
    }
    return out;
}

Bytes gathered(const char* dir, bool (*wanted)(const fs::path&)) {
    Bytes out;
    for (const fs::path& p : files_under(dir, wanted)) {
        if (out.size() >= CORPUS_SIZE) {
            break;
        }
        append_file(out, p, CORPUS_SIZE);
    }
    return out;
}

struct Stream {
    Bytes data;
    Bytes deflated;
    uint32_t crc;
};

const char* const CORPORA[] = {"text", "source", "binary"};

const Bytes& corpus(const std::string& name) {
    static std::map<std::string, Bytes> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        Bytes data;
        if (name == "text") {
            data = text_corpus();
        } else if (name == "source") {
            data =
                gathered("/usr/include", [](const fs::path& p) { return p.extension() == ".h"; });
        } else {
            data = gathered("/usr/bin", [](const fs::path&) { return true; });
        }
        it = cache.emplace(name, std::move(data)).first;
    }
    return it->second;
}

const Stream& stream(const std::string& name, int level) {
    static std::map<std::pair<std::string, int>, Stream> cache;
    const auto key = std::make_pair(name, level);
    auto it = cache.find(key);
    if (it == cache.end()) {
        Stream s;
        s.data = corpus(name);
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        s.deflated.resize(deflateBound(&z, static_cast<uLong>(s.data.size())));
        z.next_in = s.data.data();
        z.avail_in = static_cast<uInt>(s.data.size());
        z.next_out = s.deflated.data();
        z.avail_out = static_cast<uInt>(s.deflated.size());
        deflate(&z, Z_FINISH);
        s.deflated.resize(z.total_out);
        deflateEnd(&z);
        s.crc = zip_crc(s.data);
        it = cache.emplace(key, std::move(s)).first;
    }
    return it->second;
}

void decode_ours(const Stream& s) {
    in_open_memory(s.deflated.data(), s.deflated.size());
    sink.total = 0;
    decode_member(8, 0, static_cast<uint32_t>(s.deflated.size()),
                  static_cast<uint32_t>(s.data.size()), s.crc);
}

void bm_ours(benchmark::State& state, std::string name, int level) {
    const Stream& s = stream(name, level);
    open_window();
    out_open_sink(sink_write, nullptr);
    for (auto _ : state) {
        decode_ours(s);
    }
    if (sink.total != s.data.size()) {
        state.SkipWithError("wrong output size");
    }
    // One more decode with the window allocated afresh, to see the heap it takes with the tables.
    close_window();
    start_heap_watch();
    open_window();
    decode_ours(s);
    state.counters["peak_KiB"] = static_cast<double>(heap_peak()) / 1024;
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(s.data.size()),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void bm_zlib(benchmark::State& state, std::string name, int level, bool with_crc) {
    const Stream& s = stream(name, level);
    AlignedBlock out = aligned_block();
    z_stream z{};
    inflateInit2(&z, -15);
    for (auto _ : state) {
        inflateReset(&z);
        z.next_in = const_cast<Bytef*>(s.deflated.data());
        z.avail_in = static_cast<uInt>(s.deflated.size());
        sink.total = 0;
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
    inflateEnd(&z);
    if (sink.total != s.data.size()) {
        state.SkipWithError("wrong output size");
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(s.data.size()),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// Prints, after the usual table, each corpus and level with the engines side by side.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            for (const auto& [counter, value] : r.counters) {
                values_[r.benchmark_name()][counter] = value.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-8s %5s %10s %10s %10s %11s %14s %9s\n", "corpus", "level", "ours MB/s",
                    "zlib MB/s", "+crc MB/s", "ours/zlib", "ours/zlib+crc", "peak KiB");
        for (const char* c : CORPORA) {
            for (const int level : {1, 6, 9}) {
                const std::string base = std::string("inflate/") + c + "/" + std::to_string(level);
                const double ours = value(base + "/ours", "MB/s") / 1e6;
                const double zlib = value(base + "/zlib", "MB/s") / 1e6;
                const double zcrc = value(base + "/zlib+crc", "MB/s") / 1e6;
                if (ours == 0 || zlib == 0) {
                    continue;
                }
                std::printf("%-8s %5d %10.1f %10.1f %10.1f %11.2f %14.2f %9.1f\n", c, level, ours,
                            zlib, zcrc, ours / zlib, zcrc == 0 ? 0 : ours / zcrc,
                            value(base + "/ours", "peak_KiB"));
            }
        }
    }

  private:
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
    for (const char* c : CORPORA) {
        for (const int level : {1, 6, 9}) {
            const std::string base = std::string("inflate/") + c + "/" + std::to_string(level);
            benchmark::RegisterBenchmark((base + "/ours").c_str(), bm_ours, c, level)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((base + "/zlib").c_str(), bm_zlib, c, level, false)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((base + "/zlib+crc").c_str(), bm_zlib, c, level, true)
                ->Unit(benchmark::kMillisecond);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    close_window();
    return 0;
}
