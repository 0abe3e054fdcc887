// squeezer_codecs.cpp - throughput of the LZH and RLE codecs on text and on random data.
//
// Rates are counted in MB/s (10^6 bytes, the "MB" counter) of expanded data. The text corpus is
// the files under <VARNEL_BENCH_CORPUS>/text when that variable is set (see bench/corpus.h),
// else the file named by SQUEEZER_BENCH_CORPUS, else the license and copyright texts of the
// host's documentation; files are taken in sorted path order up to 6 MiB. The corpus is
// announced with its size and SHA-256 before the first figure. The "ratio" counter is stored size /
// expanded size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "platform/classes.h"
#include "squeezer/codec.h"
#include "tests/squeezer/bytes.h"

namespace {

constexpr std::size_t kCorpusSize = 6 << 20;

// A destination that only counts what it is given.
class NullStream : public TStream {
  public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override {
        size_ += count;
        return count;
    }
    std::int64_t Seek(std::int64_t, int) override { return size_; }
    void SetSize(std::int64_t size) override { size_ = size; }

  private:
    std::int64_t size_ = 0;
};

Bytes LoadText() {
    if (const char* named = std::getenv("SQUEEZER_BENCH_CORPUS")) {
        return bench::load_corpus("text", SIZE_MAX, named,
                                  [named](bench::CorpusBuilder& out) { out.add_file(named); })
            .data;
    }
    const auto gather = [](bench::CorpusBuilder& out) {
        for (const auto& file : bench::sorted_files("/usr/share/common-licenses")) {
            out.add_file(file);
        }
        // The copyright file of each package directory, not of deeper ones.
        for (const auto& file : bench::sorted_files("/usr/share/doc", [](const auto& p) {
                 return p.filename() == "copyright" &&
                        p.parent_path().parent_path() == "/usr/share/doc";
             })) {
            if (out.full())
                break;
            out.add_file(file);
        }
    };
    return bench::load_corpus("text", kCorpusSize,
                              "/usr/share/common-licenses, /usr/share/doc/*/copyright", gather)
        .data;
}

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

const Bytes& Input(int kind) {
    static const Bytes text = LoadText();
    static const Bytes random = MakeRandom();
    return kind == 0 ? text : random;
}

Bytes Encoded(std::uint8_t method, const Bytes& input) {
    TMemoryStream source = StreamOf(input);
    TMemoryStream dest;
    const auto size = static_cast<std::int64_t>(input.size());
    if (method == kMethodLzh)
        LzhEncode(dest, source, size);
    else
        RleEncode(dest, source, size);
    return dest.Bytes();
}

void SetCounters(benchmark::State& state, const Bytes& input, std::int64_t stored) {
    const auto expanded = static_cast<double>(input.size());
    state.counters["MB"] = benchmark::Counter(
        expanded * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["ratio"] = static_cast<double>(stored) / expanded;
    state.SetLabel(state.range(0) == 0 ? "text" : "random");
}

// range(0): 0 text, 1 random; range(1): LZH effort.
void BM_LzhEncode(benchmark::State& state) {
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    TMemoryStream source = StreamOf(input);
    EncodeResult result;
    for (auto _ : state) {
        source.SetPosition(0);
        NullStream dest;
        result = LzhEncode(dest, source, static_cast<std::int64_t>(input.size()),
                           LzhEncodeOptions{static_cast<int>(state.range(1))});
        benchmark::DoNotOptimize(result);
    }
    SetCounters(state, input, result.stored_size);
}

void BM_Decode(benchmark::State& state, std::uint8_t method) {
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    const Bytes stored = Encoded(method, input);
    TMemoryStream source = StreamOf(stored);
    for (auto _ : state) {
        source.SetPosition(0);
        NullStream dest;
        benchmark::DoNotOptimize(RunCodec(dest, source, static_cast<std::int32_t>(stored.size()),
                                          static_cast<std::int32_t>(input.size()), method, {}));
    }
    SetCounters(state, input, static_cast<std::int64_t>(stored.size()));
}

void BM_LzhDecode(benchmark::State& state) {
    BM_Decode(state, kMethodLzh);
}

void BM_RleDecode(benchmark::State& state) {
    BM_Decode(state, kMethodRle);
}

void BM_RleEncode(benchmark::State& state) {
    const Bytes& input = Input(static_cast<int>(state.range(0)));
    TMemoryStream source = StreamOf(input);
    EncodeResult result;
    for (auto _ : state) {
        source.SetPosition(0);
        NullStream dest;
        result = RleEncode(dest, source, static_cast<std::int64_t>(input.size()));
        benchmark::DoNotOptimize(result);
    }
    SetCounters(state, input, result.stored_size);
}

}  // namespace

BENCHMARK(BM_LzhEncode)
    ->ArgsProduct({{0, 1}, {kLzhDefaultEffort}})
    ->Args({0, 1})
    ->Args({0, 9})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzhDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RleEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RleDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Input(0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
