// corpus.h - the benchmarks' input corpora: files in a fixed order, named by size and SHA-256.
//
// A corpus is the concatenation of whole files in sorted path order, cut at a size limit.
// By default each benchmark gathers its files from the machine (licenses, headers, programs),
// which changes when packages are installed. When VARNEL_BENCH_CORPUS names a directory,
// corpus `name` is made from the files under <directory>/<name> instead, so that figures
// taken on different days or machines describe the same bytes. Every corpus is announced on
// stdout with its origin, its file count, its size and its SHA-256, before any figure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The environment variable that names a corpus directory.
constexpr const char* CORPUS_DIR_VARIABLE = "VARNEL_BENCH_CORPUS";

// Regular files under dir (recursively, symbolic links not followed) that wanted accepts,
// sorted by path. Missing directories give none.
std::vector<std::filesystem::path> sorted_files(
    const std::filesystem::path& dir,
    const std::function<bool(const std::filesystem::path&)>& wanted = nullptr);

// Collects a corpus up to its limit.
class CorpusBuilder {
  public:
    explicit CorpusBuilder(std::size_t limit) : limit_(limit) {}
    std::size_t limit() const { return limit_; }
    bool full() const { return data_.size() >= limit_; }
    // Appends a file's bytes (cut at the limit); counts the file when any byte was taken.
    void add_file(const std::filesystem::path& path);
    // Appends bytes that stand for one file (cut at the limit).
    void add_bytes(const uint8_t* data, std::size_t size);
    std::size_t files() const { return files_; }
    std::vector<uint8_t> take() { return std::move(data_); }

  private:
    std::size_t limit_;
    std::size_t files_ = 0;
    std::vector<uint8_t> data_;
};

struct Corpus {
    std::string name;
    std::string origin;  // the directory, or a description of the machine's files
    std::size_t files = 0;
    std::vector<uint8_t> data;
};

// The corpus `name`: from <VARNEL_BENCH_CORPUS>/<name> when the variable is set (a missing
// or empty directory ends the program with a message), else from gather, described by
// origin. Prints the announcement line.
Corpus load_corpus(const std::string& name, std::size_t limit, const std::string& origin,
                   const std::function<void(CorpusBuilder&)>& gather);

// The machine's text: the license texts, then copyright files up to a third of out's limit,
// then manual pages (expanded from gzip) until out is full; the text corpus of the benchmarks
// that compare with zlib.
void gather_text(CorpusBuilder& out);
// How gather_text describes where its files come from.
constexpr const char* TEXT_ORIGIN = "/usr/share/common-licenses, doc/*/copyright, man/**/*.gz";

// SHA-256 of size bytes at data, as 64 lower-case hex digits.
std::string sha256_hex(const uint8_t* data, std::size_t size);

}  // namespace bench
