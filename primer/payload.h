// payload.h - the payload behind primer's program file: marker search, header and copy.
//
// The payload is the marker "VnL_!", two little-endian signed 32-bit lengths
// (setup archive, data archive) and the two archives, appended to the
// program image. The search starts at ScanStartOffset, past the program's
// own copy of the marker and before the payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/classes.h"

// File offset at which the marker search begins; the build checks that the
// program file is longer and holds no marker from here on.
constexpr std::int32_t ScanStartOffset = PRIMER_SCAN_START_OFFSET;
// Bytes asked for by each read of the search and of the copy.
constexpr std::int32_t ScanChunkSize = 32000;
// The run's work buffer: reads fill at most ScanChunkSize bytes of it.
constexpr std::size_t CopyBufferSize = 32001;

constexpr std::size_t MarkerSize = 5;
// The marker bytes, held among the first bytes of the program file.
extern const std::uint8_t (&Marker)[MarkerSize];
// Bytes of the payload header: the marker and the two lengths.
constexpr std::int32_t PayloadHeaderSize = 13;

// Searches file from ScanStartOffset, reading ScanChunkSize bytes at a time
// into CopyBuffer, for the first marker at or after that offset. On a find,
// ScanPosition is one past the marker's first byte. A read of six bytes or
// fewer (the end of the file) ends the search without a find.
bool FindMarker(TStream& file, std::uint8_t* CopyBuffer, std::int64_t& ScanPosition);

struct TPayloadHeader {
    std::int32_t ArchiveLength = 0;  // length of the setup archive
    std::int32_t DataLength = 0;     // length of the data archive behind it
    std::int32_t DataStart = 0;      // file offset of the data archive
};

// Reads the two lengths behind the marker found at ScanPosition - 1 and
// leaves file on the first byte of the setup archive. A length that the file
// ends inside keeps 0 in the bytes it lacks.
TPayloadHeader ReadPayloadHeader(TStream& file, std::int64_t ScanPosition);

// The payload header that the package tools write behind the program image:
// the marker and the two lengths, as ReadPayloadHeader reads them back.
using TPayloadHeaderBytes = std::array<std::uint8_t, PayloadHeaderSize>;
TPayloadHeaderBytes EncodePayloadHeader(std::int32_t ArchiveLength, std::int32_t DataLength);

// Called after each read of the copy with the count read.
using TChunkEvent = std::function<void(std::int32_t Count)>;

// Copies ArchiveLength bytes (none when it is 0 or below) from file's current
// position to dest through CopyBuffer, reading ScanChunkSize bytes at a time
// and calling OnChunk after each read. False when a read brings no bytes
// while bytes are still to copy: the file is shorter than its header says. A
// write that stores fewer bytes than asked (a full disk) raises EWriteError
// once OnChunk has seen that chunk's read, so that a damaged copy is never
// taken for the setup archive.
bool CopySetupArchive(TStream& file, TStream& dest, std::int32_t ArchiveLength,
                      std::uint8_t* CopyBuffer, const TChunkEvent& OnChunk);
