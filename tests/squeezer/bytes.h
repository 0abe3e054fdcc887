// bytes.h - byte buffers as the compression component sees them: text, the memory streams
// over them and their checksum, for its tests and benchmark.
#pragma once

#include <cstdint>
#include <numeric>
#include <string>

#include "platform/classes.h"
#include "tests/support/bytes.h"

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A memory stream holding bytes, positioned at its start.
inline TMemoryStream StreamOf(const Bytes& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    stream.SetPosition(0);
    return stream;
}

// The archive format's checksum: the sum of the bytes modulo 2^32.
inline std::uint32_t Sum(const Bytes& bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{0});
}
