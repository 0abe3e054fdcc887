// squeezer_codecs.cpp - the component's LZH and RLE codecs, side by side with zlib's gzip -6.
//
// Two corpora of 12 MiB: text, the machine's license texts, copyright files and manual pages in
// sorted path order (bench::gather_text, the text corpus of the inflate benchmark; the files
// under <VARNEL_BENCH_CORPUS>/text when that variable is set, see bench/corpus.h), announced
// with its SHA-256; and random, a fixed pseudo-random sequence. Every engine works from memory
// and hands its output, in blocks of 8192 bytes, to the same sink, which copies each block into
// a 4 KiB-aligned buffer as a buffered file write would:
//   lzh     ours: RunCodec expanding (with the checksum it returns), LzhEncode compressing at
//           effort 6 (what squeeze a writes), 1 and 9
//   gzip-6  zlib: deflate at level 6 in a gzip wrapper (what gzip -6 writes); expanding checks
//           the gzip trailer's CRC-32 and size, as gzip -d does
//   rle     ours
// The summary gives MB/s (10^6 bytes of expanded data per second), the stored size per expanded
// size, how many times as long as zlib our LZH takes to expand and to compress the same corpus,
// and the peak heap of one LZH expansion. For figures, run with --benchmark_repetitions=5
// --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true; the
// summary then uses the medians.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bench/corpus.h"
#include "platform/classes.h"
#include "squeezer/codec.h"
#include "tests/squeezer/bytes.h"

// --- Heap in use --------------------------------------------------------------------------

namespace {

std::size_t heap_in_use() {
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

}  // namespace

namespace {

constexpr std::size_t kCorpusSize = 12u << 20;
constexpr std::size_t kBlock = 8192;
constexpr std::size_t kAlignment = 4096;

// --- The sink ----------------------------------------------------------------------------

struct FreeAligned {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

struct Sink {
    std::unique_ptr<std::uint8_t, FreeAligned> block{
        static_cast<std::uint8_t*>(std::aligned_alloc(kAlignment, kBlock))};
    std::size_t total = 0;
    void take(const void* data, std::size_t size) {
        std::memcpy(block.get(), data, size);
        total += size;
    }
};

Sink sink;

// The codecs' destination: every write goes to the sink. With a heap watch, the first write
// notes the heap in use: a codec has allocated all its buffers by then, and frees them at the end.
class SinkStream : public TStream {
  public:
    explicit SinkStream(std::size_t* heap_at_first_write = nullptr)
        : heap_at_first_write_(heap_at_first_write) {}
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (heap_at_first_write_ != nullptr) {
            *heap_at_first_write_ = heap_in_use();
            heap_at_first_write_ = nullptr;
        }
        sink.take(buffer, static_cast<std::size_t>(count));
        return count;
    }
    std::int64_t Seek(std::int64_t, int) override { return static_cast<std::int64_t>(sink.total); }
    void SetSize(std::int64_t) override {}

  private:
    std::size_t* heap_at_first_write_;
};

// --- Corpora and their stored forms ---------------------------------------------------------

const char* const kCorpora[] = {"text", "random"};

Bytes MakeRandom() {
    Bytes bytes(kCorpusSize);
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 56);
    }
    return bytes;
}

std::map<std::string, Bytes>& corpora() {
    static std::map<std::string, Bytes> all;
    return all;
}

void load_corpora() {
    corpora()["text"] =
        bench::load_corpus("text", kCorpusSize, bench::TEXT_ORIGIN, bench::gather_text).data;
    corpora()["random"] = MakeRandom();
}

Bytes squeezed(std::uint8_t method, const Bytes& input) {
    TMemoryStream source = StreamOf(input);
    TMemoryStream dest;
    const auto size = static_cast<std::int64_t>(input.size());
    if (method == kMethodLzh)
        LzhEncode(dest, source, size);
    else
        RleEncode(dest, source, size);
    return dest.Bytes();
}

Bytes gzipped(const Bytes& input) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The stored form of a corpus by an engine ("lzh", "rle", "gzip-6"), made once.
const Bytes& stored(const std::string& corpus, const std::string& engine) {
    static std::map<std::pair<std::string, std::string>, Bytes> cache;
    const auto key = std::make_pair(corpus, engine);
    auto it = cache.find(key);
    if (it == cache.end()) {
        const Bytes& input = corpora().at(corpus);
        Bytes s = engine == "gzip-6" ? gzipped(input)
                                     : squeezed(engine == "lzh" ? kMethodLzh : kMethodRle, input);
        it = cache.emplace(key, std::move(s)).first;
    }
    return it->second;
}

void set_counters(benchmark::State& state, std::size_t expanded, std::size_t stored_size) {
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(expanded),
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio"] = static_cast<double>(stored_size) / static_cast<double>(expanded);
}

// --- Expansion ----------------------------------------------------------------------------

std::uint32_t expand_ours(std::uint8_t method, TMemoryStream& source, const Bytes& s,
                          std::size_t expanded, std::size_t* heap_at_first_write = nullptr) {
    source.SetPosition(0);
    sink.total = 0;
    SinkStream dest(heap_at_first_write);
    return RunCodec(dest, source, static_cast<std::int32_t>(s.size()),
                    static_cast<std::int32_t>(expanded), method, {});
}

void bm_expand_ours(benchmark::State& state, std::string corpus, std::uint8_t method) {
    const Bytes& input = corpora().at(corpus);
    const Bytes& s = stored(corpus, method == kMethodLzh ? "lzh" : "rle");
    TMemoryStream source = StreamOf(s);
    const std::uint32_t want = Sum(input);
    for (auto _ : state) {
        if (expand_ours(method, source, s, input.size()) != want) {
            state.SkipWithError("wrong checksum");
            return;
        }
    }
    if (sink.total != input.size()) {
        state.SkipWithError("wrong output size");
    }
    if (method == kMethodLzh) {
        const std::size_t before = heap_in_use();
        std::size_t during = before;
        expand_ours(method, source, s, input.size(), &during);
        state.counters["peak_KiB"] = static_cast<double>(during - before) / 1024;
    }
    set_counters(state, input.size(), s.size());
}

void bm_expand_gzip(benchmark::State& state, std::string corpus) {
    const Bytes& input = corpora().at(corpus);
    const Bytes& s = stored(corpus, "gzip-6");
    std::vector<std::uint8_t> out(kBlock);
    z_stream z{};
    inflateInit2(&z, 16 + 15);
    for (auto _ : state) {
        inflateReset(&z);
        z.next_in = const_cast<Bytef*>(s.data());
        z.avail_in = static_cast<uInt>(s.size());
        sink.total = 0;
        int result = Z_OK;
        while (result == Z_OK) {
            z.next_out = out.data();
            z.avail_out = kBlock;
            result = inflate(&z, Z_NO_FLUSH);
            sink.take(out.data(), kBlock - z.avail_out);
        }
        if (result != Z_STREAM_END) {
            state.SkipWithError("inflate failed");
            break;
        }
    }
    inflateEnd(&z);
    if (sink.total != input.size()) {
        state.SkipWithError("wrong output size");
    }
    set_counters(state, input.size(), s.size());
}

// --- Compression --------------------------------------------------------------------------

void bm_compress_lzh(benchmark::State& state, std::string corpus, int effort) {
    const Bytes& input = corpora().at(corpus);
    TMemoryStream source = StreamOf(input);
    EncodeResult result;
    for (auto _ : state) {
        source.SetPosition(0);
        sink.total = 0;
        SinkStream dest;
        result = LzhEncode(dest, source, static_cast<std::int64_t>(input.size()),
                           LzhEncodeOptions{effort});
    }
    if (effort == kLzhDefaultEffort &&
        result.stored_size != static_cast<std::int64_t>(stored(corpus, "lzh").size())) {
        state.SkipWithError("stored size differs");
    }
    set_counters(state, input.size(), static_cast<std::size_t>(result.stored_size));
}

void bm_compress_rle(benchmark::State& state, std::string corpus) {
    const Bytes& input = corpora().at(corpus);
    TMemoryStream source = StreamOf(input);
    EncodeResult result;
    for (auto _ : state) {
        source.SetPosition(0);
        sink.total = 0;
        SinkStream dest;
        result = RleEncode(dest, source, static_cast<std::int64_t>(input.size()));
    }
    set_counters(state, input.size(), static_cast<std::size_t>(result.stored_size));
}

void bm_compress_gzip(benchmark::State& state, std::string corpus) {
    const Bytes& input = corpora().at(corpus);
    std::vector<std::uint8_t> out(kBlock);
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    std::size_t total = 0;
    for (auto _ : state) {
        deflateReset(&z);
        z.next_in = const_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(input.size());
        sink.total = 0;
        int result = Z_OK;
        while (result == Z_OK) {
            z.next_out = out.data();
            z.avail_out = kBlock;
            result = deflate(&z, Z_FINISH);
            sink.take(out.data(), kBlock - z.avail_out);
        }
        total = sink.total;
    }
    deflateEnd(&z);
    set_counters(state, input.size(), total);
}

// --- The summary --------------------------------------------------------------------------

// Prints, after the usual table, each corpus with the engines side by side.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // With repetitions, the median stands for the run.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") {
                continue;
            }
            for (const auto& [counter, value] : r.counters) {
                values_[r.run_name.function_name][counter] = value.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nMB/s of expanded data; stored/expanded in brackets\n");
        std::printf("%-7s %-9s %17s %17s %17s %17s %9s %5s\n", "corpus", "", "lzh", "gzip-6",
                    "lzh-1", "lzh-9", "lzh/gzip", "KiB");
        for (const char* c : kCorpora) {
            for (const char* what : {"expand", "compress"}) {
                const std::string base = std::string(what) + "/" + c + "/";
                const bool compress = std::string(what) == "compress";
                const double lzh = mbps(base + (compress ? "lzh-6" : "lzh"));
                const double gzip = mbps(base + "gzip-6");
                std::printf("%-7s %-9s %17s %17s %17s %17s %9.2f %5.0f\n", c, what,
                            cell(base + (compress ? "lzh-6" : "lzh")).c_str(),
                            cell(base + "gzip-6").c_str(),
                            compress ? cell(base + "lzh-1").c_str() : "",
                            compress ? cell(base + "lzh-9").c_str() : "", lzh == 0 ? 0 : gzip / lzh,
                            value(base + "lzh", "peak_KiB"));
            }
        }
        std::printf(
            "(lzh/gzip: how many times as long as zlib's gzip -6 our LZH takes on the corpus; "
            "KiB: peak heap of one expansion)\n");
    }

  private:
    double mbps(const std::string& run) { return value(run, "MB/s") / 1e6; }
    std::string cell(const std::string& run) {
        char text[32];
        std::snprintf(text, sizeof text, "%7.1f [%.3f]", mbps(run), value(run, "ratio"));
        return text;
    }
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
    for (const char* c : kCorpora) {
        const auto add = [&](const std::string& name, auto function, auto... arguments) {
            benchmark::RegisterBenchmark(name.c_str(), function, c, arguments...)
                ->Unit(benchmark::kMillisecond);
        };
        const std::string corpus = c;
        add("expand/" + corpus + "/lzh", bm_expand_ours, kMethodLzh);
        add("expand/" + corpus + "/gzip-6", bm_expand_gzip);
        add("expand/" + corpus + "/rle", bm_expand_ours, kMethodRle);
        add("compress/" + corpus + "/lzh-6", bm_compress_lzh, kLzhDefaultEffort);
        add("compress/" + corpus + "/lzh-1", bm_compress_lzh, 1);
        add("compress/" + corpus + "/lzh-9", bm_compress_lzh, 9);
        add("compress/" + corpus + "/gzip-6", bm_compress_gzip);
        add("compress/" + corpus + "/rle", bm_compress_rle);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
