// primer_copy - copying a 200 MiB setup archive out of a payload, against cp of the same bytes.
//
// Both copy between files in a fresh directory below the system's temporary
// directory (TMPDIR, where it is set), with the source in the page cache.
// The bootstrap's copy runs as the run does it: 32000-byte reads through one
// buffer, the gauge moved and repainted and the message queue pumped after
// every read. WizardWait reports the
// processor time the bootstrap takes while a started program runs for 3 s.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/forms.h"
#include "primer/handoff.h"
#include "primer/payload.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kArchiveLength = 200 * 1024 * 1024;

struct Files {
    test::TempDir temp{fs::temp_directory_path().string(), "primer-bench"};
    fs::path dir = temp.path();
    fs::path package = dir / "package";  // filler, payload header, setup archive, data archive
    fs::path archive = dir / "archive";  // the setup archive's bytes on their own
    Files() {
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + i / 4096);
        std::ofstream p(package, std::ios::binary), a(archive, std::ios::binary);
        p.write(std::string(ScanStartOffset + 1000, 'x').data(), ScanStartOffset + 1000);
        const TPayloadHeaderBytes header = EncodePayloadHeader(kArchiveLength, 1 << 20);
        p.write(reinterpret_cast<const char*>(header.data()),
                static_cast<std::streamsize>(header.size()));
        for (std::int32_t done = 0; done < kArchiveLength; done += 1 << 20) {
            p.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            a.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        p.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

void PrimerCopy(benchmark::State& state) {
    Files& files = TheFiles();
    TApplication app;
    TGauge gauge(nullptr);
    const std::string out = (files.dir / "copy").string();
    std::vector<std::uint8_t> buffer(CopyBufferSize);
    for (auto _ : state) {
        {
            TFileStream program(files.package.string(), fmOpenRead | fmShareDenyNone);
            std::int64_t scan_position = 0;
            if (!FindMarker(program, buffer.data(), scan_position))
                state.SkipWithError("no marker");
            const TPayloadHeader header = ReadPayloadHeader(program, scan_position);
            gauge.SetMaxValue(header.ArchiveLength);
            gauge.SetProgress(0);
            TFileStream copy(out, fmCreate);
            FileReserve(copy.Handle(), header.ArchiveLength);
            CopySetupArchive(
                program, copy, header.ArchiveLength, buffer.data(), [&](std::int32_t n) {
                    const std::int64_t next = static_cast<std::int64_t>(gauge.Progress()) + n;
                    if (next <= gauge.MaxValue())
                        gauge.SetProgress(static_cast<std::int32_t>(next));
                    gauge.Repaint();
                    app.ProcessMessages();
                });
        }
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kArchiveLength);
}
BENCHMARK(PrimerCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void Cp(benchmark::State& state) {
    Files& files = TheFiles();
    const fs::path out = files.dir / "cp-copy";
    const std::string command = "cp '" + files.archive.string() + "' '" + out.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kArchiveLength);
}
BENCHMARK(Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void WizardWait(benchmark::State& state) {
    TApplication app;
    for (auto _ : state) {
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (!RunWizardAndWait("/bin/sleep", "3", 1))
            state.SkipWithError("cannot start /bin/sleep");
        const std::chrono::duration<double> real = std::chrono::steady_clock::now() - start;
        state.counters["cpu_percent"] = 100.0 * (CpuSeconds() - cpu) / real.count();
    }
}
BENCHMARK(WizardWait)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
