// deflate.h - raw deflate (RFC 1951) and the ZIP CRC-32 for the tools that write ZIP archives.
//
// One small interface with a backend per host, chosen by the build: libdeflate on POSIX hosts
// (deflate_libdeflate.cpp), whose levels 10 to 12 search harder than zlib's best; zlib on
// Windows (deflate_zlib.cpp), for which Debian ships no MinGW build of libdeflate, with the
// levels above 9 taken as 9. Only the tools link it; the stubs decode with their own inflate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zipdeflate {

// The levels a caller may ask for: 1 is the fastest, 12 the smallest output.
constexpr int kMinLevel = 1;
constexpr int kMaxLevel = 12;

// A compressor of one level, for one thread at a time.
class TDeflater {
  public:
    // REQUIRES: kMinLevel <= level <= kMaxLevel. Throws std::bad_alloc when the compressor's
    // tables cannot be had.
    explicit TDeflater(int level);
    ~TDeflater();
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // Compresses the size bytes at in into one complete raw deflate stream at out, of at most
    // capacity bytes: its length, or 0 when it does not fit (so a capacity of size - 1 asks for
    // a stream shorter than the data).
    std::size_t Compress(const void* in, std::size_t size, void* out, std::size_t capacity);

  private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// The ZIP CRC-32 of size bytes at data, continued from crc (0 to begin).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace zipdeflate
