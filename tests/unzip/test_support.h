// test_support.h - helpers for the unzip tests: running one member through the library,
// writing bit streams by hand, and reading ZIP archives (central directory included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

// The local-header fields the decoders look at.
struct Member {
    uint16_t method;
    uint16_t flags;
    uint32_t packed_size;
    uint32_t size;
    uint32_t crc32;
};

// What one decode_member call did.
struct MemberRun {
    int16_t error;                    // 0 when decode_member returned, else fatal_error's code
    bool supported;                   // decode_member's result (when it returned)
    Bytes output;                     // every byte handed to the output stream, in order
    std::vector<std::size_t> writes;  // the size of each write to the output stream
    int64_t compressed_left;          // as the decoder left it
};

// Deterministic pseudo-random numbers for test data.
class Rng {
  public:
    explicit Rng(uint32_t seed) : engine_(seed) {}
    // 0 to n - 1.
    unsigned below(unsigned n) { return static_cast<unsigned>(engine_() % n); }
    uint8_t byte() { return static_cast<uint8_t>(engine_()); }
    std::mt19937& engine() { return engine_; }

  private:
    std::mt19937 engine_;
};

Bytes random_bytes(std::size_t size, uint32_t seed);

// How the archive bytes reach the library.
enum class Source { memory, file };

// Runs decode_member on the member whose compressed data starts at archive[0] (the archive
// may go on behind it, as the next member would).
MemberRun run_member(const Member& member, const Bytes& archive, Source source = Source::memory);
// Runs decode_member on each member in turn through one window and one input, as keldra does:
// each member's compressed data follows the one before it in archive. Stops after the first
// member that fails.
std::vector<MemberRun> run_members(const std::vector<Member>& members, const Bytes& archive,
                                   Source source = Source::memory);

// CRC-32 as the ZIP format defines it (zlib's, an independent implementation).
uint32_t zip_crc(const Bytes& data);

// One piece of the data zlib_deflate compresses: its size, zlib level and strategy.
struct Piece {
    std::size_t size;
    int level;
    int strategy;
};
// Raw deflate (as ZIP stores it) of data, made by zlib, in pieces, each with its own level and
// strategy (a piece after the first starts a new block).
Bytes zlib_deflate(const Bytes& data, const std::vector<Piece>& pieces);
// Raw deflate of data in one piece.
Bytes zlib_deflate(const Bytes& data, int level, int strategy);

// What reference_inflate made of a stream.
struct ReferenceRun {
    // The last block ended, and the stream's bits end in its last byte.
    bool complete;
    Bytes output;
    // The longest match and the farthest distance the stream used (0 when none).
    unsigned longest_match;
    unsigned farthest_distance;
};
// A slow, plain decoder of deflate (deflate64 false) and Deflate64, written from RFC 1951 apart
// from the library: the reference for the Deflate64 tests and fuzz target, and a record of the
// lengths and distances a stream uses. Where the RFC leaves a choice it reads streams as the
// library does: incomplete codes are used and over-subscribed ones are bad data, a repeat of
// the previous length first in a header repeats 0, a distance before the first output byte
// gives zeros, NLEN is not compared. It stops, incomplete, at bad data, at the stream's end or
// at output_limit bytes of output.
ReferenceRun reference_inflate(const Bytes& stream, bool deflate64, std::size_t output_limit);

// Least significant bit first, as every ZIP method stores its bits.
class BitWriter {
  public:
    // The low `bits` bits of value, lowest first.
    void put(uint32_t value, unsigned bits);
    // A Huffman code of deflate, most significant bit first.
    void put_code(uint32_t code, unsigned bits);
    // Zero bits up to the next byte boundary.
    void align();
    void put_byte(uint8_t b) { put(b, 8); }
    // The bytes written, the last one filled up with zero bits.
    Bytes bytes() const;
    std::size_t bit_count() const { return count_; }

  private:
    Bytes bytes_;
    std::size_t count_ = 0;
};

// One member of a ZIP archive, from its central directory entry and local header.
struct ZipEntry {
    std::string name;
    Member member;
    std::size_t data_offset;  // first byte of the compressed data in the archive
    bool local_matches;       // the local header gives the same method, flags, sizes and CRC
};

// The whole file at path (test::read_bytes), by the name the benchmarks use.
Bytes read_file(const std::string& path);
// The entries of a ZIP archive in central directory order; empty when it has none.
std::vector<ZipEntry> read_zip(const Bytes& archive);

// The folder of the legacy-method fixtures.
std::string fixture_dir();
