// corpus.cpp - corpus gathering in sorted order, the directory override, and SHA-256.
#include "bench/corpus.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace bench {

namespace fs = std::filesystem;

// Builds a benchmark corpus in memory and announces it by size, file count and digest. load_corpus
// picks the source, a directory named by the environment or the caller's gather function, and both
// feed one CorpusBuilder, which enforces the size limit. File lists come from sorted_files, which
// stops at the first traversal error and returns what it has found so far. The digest is computed
// here from first principles: the round constants are derived from primes once, then sha256_hex
// runs sha256_block over the whole blocks and the padded tail.
std::vector<fs::path> sorted_files(const fs::path& dir,
                                   const std::function<bool(const fs::path&)>& wanted) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The link test is needed because is_regular_file follows links and would accept a link to
        // a file.
        if (!it->is_symlink() && it->is_regular_file() && (!wanted || wanted(it->path()))) {
            files.push_back(it->path());
        }
    }
    // By the path's text, so the order does not depend on the directory's listing order.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    return files;
}

void CorpusBuilder::add_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole file is read even when only part of it fits; one that cannot be opened yields no
    // bytes and so is not counted.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    add_bytes(bytes.data(), bytes.size());
}

void CorpusBuilder::add_bytes(const uint8_t* data, std::size_t size) {
    // The inner min keeps the unsigned subtraction from wrapping. With a limit of 100 and 90 bytes
    // held, 25 more bytes give min(25, 10), so 10 are taken.
    const std::size_t take = std::min(size, limit_ - std::min(limit_, data_.size()));
    if (take == 0) {
        return;
    }
    data_.insert(data_.end(), data, data + take);
    ++files_;
}

namespace {

// Appends the expanded bytes of a gzip file; a file zlib cannot open adds nothing.
void add_gzip(CorpusBuilder& out, const fs::path& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) {
        return;
    }
    // Collected first and added in one call, because each add_bytes call that takes bytes counts
    // as a file.
    std::vector<uint8_t> whole;
    uint8_t buffer[65536];
    int got = 0;
    // gzread returns 0 at the end and a negative value on error; either ends the loop, and bytes
    // expanded before an error are kept.
    while ((got = gzread(f, buffer, sizeof buffer)) > 0) {
        whole.insert(whole.end(), buffer, buffer + got);
    }
    gzclose(f);
    out.add_bytes(whole.data(), whole.size());
}

}  // namespace

void gather_text(CorpusBuilder& out) {
    for (const fs::path& p : sorted_files("/usr/share/common-licenses")) {
        out.add_file(p);
    }
    // A builder of its own caps this share: with a limit of 12 MiB it stops at 4 MiB, leaving room
    // for the manual pages.
    CorpusBuilder copyrights(out.limit() / 3);
    for (const fs::path& p : sorted_files(
             "/usr/share/doc", [](const fs::path& p) { return p.filename() == "copyright"; })) {
        if (copyrights.full()) {
            break;
        }
        copyrights.add_file(p);
    }
    const std::vector<uint8_t> copied = copyrights.take();
    out.add_bytes(copied.data(), copied.size());
    for (const fs::path& p :
         sorted_files("/usr/share/man", [](const fs::path& p) { return p.extension() == ".gz"; })) {
        // Stops before expanding pages of which no byte could be taken.
        if (out.full()) {
            break;
        }
        add_gzip(out, p);
    }
}

Corpus load_corpus(const std::string& name, std::size_t limit, const std::string& origin,
                   const std::function<void(CorpusBuilder&)>& gather) {
    Corpus corpus;
    corpus.name = name;
    CorpusBuilder builder(limit);
    // A variable set to the empty string counts as unset.
    if (const char* dir = std::getenv(CORPUS_DIR_VARIABLE); dir != nullptr && *dir != '\0') {
        const fs::path root = fs::path(dir) / name;
        corpus.origin = root.string();
        for (const fs::path& p : sorted_files(root)) {
            if (builder.full()) {
                break;
            }
            builder.add_file(p);
        }
        // Also reached when the directory holds only empty files, since those are not counted.
        if (builder.files() == 0) {
            std::fprintf(stderr, "%s=%s: no files in %s\n", CORPUS_DIR_VARIABLE, dir,
                         corpus.origin.c_str());
            std::exit(1);
        }
    } else {
        corpus.origin = origin;
        gather(builder);
    }
    corpus.files = builder.files();
    corpus.data = builder.take();
    std::printf("corpus %-8s %9zu bytes, %5zu files, sha256 %s, from %s\n", name.c_str(),
                corpus.data.size(), corpus.files,
                sha256_hex(corpus.data.data(), corpus.data.size()).c_str(), corpus.origin.c_str());
    // Pushes the line out now, even when stdout is a pipe or file and therefore fully buffered.
    std::fflush(stdout);
    return corpus;
}

// SHA-256 (FIPS 180-4) ------------------------------------------------------------------------

namespace {

__extension__ using Wide = unsigned __int128;

// floor(2^32 * the fractional part of the root) of the first primes, computed exactly: the
// integer root of p * 2^(32 * degree).
uint32_t root_fraction(uint32_t p, int degree) {
    // The scale goes under the root: the root of p * 2^(32 * degree) is 2^32 times the root of p,
    // so no floating point is needed.
    const Wide target = Wide{p} << (32 * degree);
    uint64_t lo = 0;
    // Exclusive upper bounds: 2^41 suffices for square roots below 512, 2^36 for cube roots below
    // 16. The powers of mid then stay below 2^82 and 2^108, within 128 bits.
    uint64_t hi = uint64_t{1} << (degree == 2 ? 41 : 36);
    // Throughout, lo's power is at most target and hi's is above it, so lo ends as the
    // rounded-down root.
    while (lo + 1 < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        Wide power = mid;
        for (int i = 1; i < degree; ++i) {
            power *= mid;
        }
        (power <= target ? lo : hi) = mid;
    }
    // The cast drops the integer part. For p = 2 and degree 2, lo is 0x16A09E667 and 0x6A09E667
    // remains.
    return static_cast<uint32_t>(lo);
}

// Finds the first 64 primes by trial division; their cube roots fill k, and the square roots of
// the first eight, 2 to 19, fill h.
struct Sha256Constants {
    std::array<uint32_t, 64> k{};
    std::array<uint32_t, 8> h{};
    Sha256Constants() {
        std::size_t found = 0;
        for (uint32_t n = 2; found < 64; ++n) {
            bool prime = true;
            for (uint32_t d = 2; d * d <= n; ++d) {
                prime = prime && n % d != 0;
            }
            if (prime) {
                k[found] = root_fraction(n, 3);
                if (found < 8) {
                    h[found] = root_fraction(n, 2);
                }
                ++found;
            }
        }
    }
};

// n must be from 1 to 31, as a shift by 32 would be undefined.
uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void sha256_block(std::array<uint32_t, 8>& state, const uint8_t* p,
                  const std::array<uint32_t, 64>& k) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Each byte is widened to unsigned before shifting and assembled big-endian, whatever the
        // host's byte order.
        w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 |
               uint32_t{p[4 * i + 2]} << 8 | uint32_t{p[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 =
            h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
        const uint32_t t2 =
            (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the incoming state, so each block depends on all before it
    // and blocks must be processed in order.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

std::string sha256_hex(const uint8_t* data, std::size_t size) {
    static const Sha256Constants constants;
    std::array<uint32_t, 8> state = constants.h;
    // Rounds down to full blocks: a size of 200 gives 192, leaving 8 bytes for the tail.
    std::size_t whole = size / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) {
        sha256_block(state, data + at, constants.k);
    }
    // The tail, the 0x80 marker, zeros, and the bit length in 64 bits, big-endian.
    uint8_t tail[128] = {};
    const std::size_t rest = size - whole;
    std::copy(data + whole, data + size, tail);
    tail[rest] = 0x80;
    // The marker and length need 9 bytes, so 55 left over just fit in one block, while 56 need a
    // second.
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t{size} * 8;
    for (int i = 0; i < 8; ++i) {
        tail[tail_size - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    for (std::size_t at = 0; at < tail_size; at += 64) {
        sha256_block(state, tail + at, constants.k);
    }
    std::string hex;
    for (const uint32_t word : state) {
        char digits[9];
        // Padding to eight digits keeps leading zeros, so the result is always 64 characters long.
        std::snprintf(digits, sizeof digits, "%08x", word);
        hex += digits;
    }
    return hex;
}

}  // namespace bench
