// test_support.h - helpers for the unzip tests: running members through the library, writing
// bit streams by hand and a reference decoder of deflate and Deflate64. ZIP archives are read,
// and CRC-32 values and deflate streams made, by tests/support/zip.h, whose names the unzip
// tests use unqualified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/zip.h"

using test::Piece;
using test::read_zip;
using test::zip_crc;
using test::ZipEntry;
using test::zlib_deflate;

// The local-header fields the decoders look at.
using Member = test::MemberFields;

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

// The folder of the legacy-method fixtures.
std::string fixture_dir();
