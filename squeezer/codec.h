// codec.h - the codec driver and the LZH and RLE codecs of the archive format.
//
// RunCodec expands one member's stored data (methods 1 "RLE" and 2 "LZH"),
// reading it through an 8192-byte buffer, reporting progress, and returning
// the checksum of the expanded bytes. The encoders produce exactly the stored
// data that RunCodec expands; the archive writer uses them.
#pragma once

#include <cstdint>

#include "platform/classes.h"

// Receives the percentage of a member's stored data read so far. A handler
// that sets PercentageDone to -1 ends the member's input.
using TShowProgressEvent = TEvent<void(std::int32_t& PercentageDone)>;

// Method codes of member headers.
constexpr std::uint8_t kMethodNone = 0;    // "NON": stored as is
constexpr std::uint8_t kMethodRle = 1;     // "RLE": run-length encoded
constexpr std::uint8_t kMethodLzh = 2;     // "LZH": LZSS with adaptive Huffman coding
constexpr std::uint8_t kMethodCustom = 3;  // "CUS": expanded by the application

// Expands stored_size bytes of method 1 or 2 from source (positioned at the
// stored data) into dest and returns the sum modulo 2^32 of the bytes written.
// Never reads more than stored_size bytes from source. Any other method code
// expands nothing and gives 0. Stream errors propagate as the stream library's
// exceptions.
//
// The LZH decoder stops when a code needs more bits than the stored data
// holds (the stored size was used up, the source ran dry, or the progress
// handler ended the input), rather than making up the rest of the expanded
// size from zero bits; *ran_dry, when given, tells whether that happened.
// A well-formed stream never needs such bits.
std::uint32_t RunCodec(TStream& dest, TStream& source, std::int32_t stored_size,
                       std::int32_t expanded_size, std::uint8_t method,
                       const TShowProgressEvent& progress, bool* ran_dry = nullptr);

// The percentage that done bytes are of total, in 0..100, as the progress
// event reports it.
std::int32_t ProgressPercent(std::int32_t done, std::int32_t total);

// What an encoder wrote: the stored size and the checksum of the input.
struct EncodeResult {
    std::int64_t stored_size = 0;
    std::uint32_t checksum = 0;
};

// How hard the LZH encoder searches for matches: effort 1 (fastest) to 9
// (smallest output); values outside are taken as the nearest end.
constexpr int kLzhDefaultEffort = 6;
struct LzhEncodeOptions {
    int effort = kLzhDefaultEffort;
};

// Encode size bytes from source's current position and append the stored data
// to dest. Raise EReadError when source holds fewer bytes, EWriteError when
// dest takes fewer than offered.
EncodeResult RleEncode(TStream& dest, TStream& source, std::int64_t size);
EncodeResult LzhEncode(TStream& dest, TStream& source, std::int64_t size,
                       const LzhEncodeOptions& options = LzhEncodeOptions());
