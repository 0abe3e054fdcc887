// bytes.h - byte buffers as the compression component sees them: text, the memory streams
// over them and their checksum, for its tests and benchmark and the tests that make archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>

#include "platform/classes.h"
#include "tests/support/bytes.h"

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A memory stream holding the size bytes at data, positioned at its start.
inline TMemoryStream StreamOf(const void* data, std::size_t size) {
    TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<std::int64_t>(size));
    stream.SetPosition(0);
    return stream;
}

inline TMemoryStream StreamOf(const Bytes& bytes) {
    return StreamOf(bytes.data(), bytes.size());
}

// A memory stream holding text (a member's content, say).
inline TMemoryStream TextStream(const std::string& text) {
    return StreamOf(text.data(), text.size());
}

// The archive format's checksum: the sum of the bytes modulo 2^32.
inline std::uint32_t Sum(const Bytes& bytes) {
    return std::accumulate(bytes.begin(), bytes.end(), std::uint32_t{0});
}
