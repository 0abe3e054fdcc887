// sample_data.h - deterministic inputs for the codec tests: text, random bytes and runs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "tests/squeezer/bytes.h"

// English-like text of many short lines.
inline Bytes MakeText(std::size_t size, std::uint32_t seed = 1) {
    static const char* const kWords[] = {
        "the",     "archive", "member", "of",    "and",       "a",      "to",     "is",
        "header",  "stream",  "file",   "in",    "expanded",  "stored", "size",   "that",
        "with",    "for",     "each",   "by",    "directory", "method", "name",   "checksum",
        "program", "setup",   "window", "bytes", "when",      "which",  "length", "position"};
    std::string text;
    std::uint32_t x = seed;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        text += kWords[(x >> 16) % std::size(kWords)];
        text += ((x >> 8) % 11 == 0) ? ".\n" : " ";
    }
    text.resize(size);
    return Text(text);
}

// Bytes without structure (xorshift).
inline Bytes MakeRandom(std::size_t size, std::uint32_t seed = 7) {
    Bytes bytes(size);
    std::uint32_t x = seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// Runs of varying lengths (the RLE escape byte 0x94 among them), then 100000 zero bytes.
inline Bytes MakeRuns() {
    Bytes bytes;
    const std::uint8_t values[] = {0x00, 0x41, 0x94, 0xFF, 0x20};
    int length = 1;
    for (int i = 0; i < 120; ++i) {
        bytes.insert(bytes.end(), static_cast<std::size_t>(length), values[i % std::size(values)]);
        length = length * 3 % 701 + 1;  // 1, 4, 13, ... up to 700: pieces of 255 and odd rests
    }
    bytes.insert(bytes.end(), 100000, 0x00);
    return bytes;
}

// Bytes whose frequencies fall by half from one value to the next (0x00 half of the time,
// 0x01 a quarter, ...), so that the adaptive code grows as deep as the counts allow.
inline Bytes MakeSkewed(std::size_t size, std::uint32_t seed = 3) {
    Bytes bytes(size);
    std::uint32_t x = seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(std::countr_zero(x | 1u << 24) * 7);
    }
    return bytes;
}
