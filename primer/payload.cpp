// payload.cpp - marker search, payload header and the copy of the setup archive.
#include "primer/payload.h"

#include <algorithm>
#include <cstring>

namespace {

// The program's own copy of the marker must lie below ScanStartOffset, and
// nowhere else in the file. In an ELF program file it is the descriptor of a
// note of its own: the linker puts notes among the first bytes of the file,
// ahead of code and data however large those grow. It is defined in assembly
// so that no debugging entry repeats its bytes further on.
#if defined(__ELF__)
asm(R"(
    .pushsection .note.varnel.marker, "a", %note
    .balign 4
    .long 7, 5, 1
    .asciz "Varnel"
    .balign 4
    .globl varnel_payload_marker
    .hidden varnel_payload_marker
varnel_payload_marker:
    .byte 0x56, 0x6E, 0x4C, 0x5F, 0x21
    .balign 4
    .popsection
)");
extern "C" const std::uint8_t varnel_payload_marker[MarkerSize];
#elif defined(_WIN32) && !defined(_WIN64)
// In a PE program file the code section comes first, and the linker puts
// its .init input sections ahead of all code; nothing runs them, so the five
// bytes there are data only.
asm(R"(
    .section .init, "xr"
    .globl _varnel_payload_marker
_varnel_payload_marker:
    .byte 0x56, 0x6E, 0x4C, 0x5F, 0x21
    .text
)");
extern "C" const std::uint8_t varnel_payload_marker[MarkerSize];
#else
extern "C" const std::uint8_t varnel_payload_marker[MarkerSize] = {0x56, 0x6E, 0x4C, 0x5F, 0x21};
#endif

std::int32_t LittleEndian32(const std::uint8_t (&b)[4]) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

void PutLittleEndian32(std::uint8_t* out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

const std::uint8_t (&Marker)[MarkerSize] = varnel_payload_marker;

bool FindMarker(TStream& file, std::uint8_t* CopyBuffer, std::int64_t& ScanPosition) {
    ScanPosition = ScanStartOffset;
    for (;;) {
        file.Seek(ScanPosition, soFromBeginning);
        const std::int64_t n = file.Read(CopyBuffer, ScanChunkSize);
        if (n <= 6)
            return false;
        // Each read starts at the first position the previous one left
        // untested, so a marker across the end of a read is found at the
        // start of the next.
        for (std::int64_t j = 0; j <= n - 6; ++j) {
            ++ScanPosition;
            if (std::memcmp(CopyBuffer + j, Marker, MarkerSize) == 0)
                return true;
        }
    }
}

TPayloadHeader ReadPayloadHeader(TStream& file, std::int64_t ScanPosition) {
    TPayloadHeader header;
    file.Seek(ScanPosition + 4, soFromBeginning);
    std::uint8_t archive_length[4] = {};
    std::uint8_t data_length[4] = {};
    file.Read(archive_length, 4);
    file.Read(data_length, 4);
    header.ArchiveLength = LittleEndian32(archive_length);
    header.DataLength = LittleEndian32(data_length);
    // Signed 32-bit arithmetic, wrapping as the field's type does.
    header.DataStart = static_cast<std::int32_t>(static_cast<std::uint32_t>(file.Position()) +
                                                 static_cast<std::uint32_t>(header.ArchiveLength));
    return header;
}

TPayloadHeaderBytes EncodePayloadHeader(std::int32_t ArchiveLength, std::int32_t DataLength) {
    TPayloadHeaderBytes header{};
    std::copy(std::begin(Marker), std::end(Marker), header.begin());
    PutLittleEndian32(header.data() + MarkerSize, ArchiveLength);
    PutLittleEndian32(header.data() + MarkerSize + 4, DataLength);
    return header;
}

bool CopySetupArchive(TStream& file, TStream& dest, std::int32_t ArchiveLength,
                      std::uint8_t* CopyBuffer, const TChunkEvent& OnChunk) {
    std::int64_t left = ArchiveLength;
    while (left > 0) {
        // A whole chunk also when less remains; the surplus belongs to the
        // data archive and is not written.
        const std::int64_t n = file.Read(CopyBuffer, ScanChunkSize);
        if (n <= 0)
            return false;
        OnChunk(static_cast<std::int32_t>(n));
        dest.WriteBuffer(CopyBuffer, std::min(n, left));
        left -= n;
    }
    return true;
}
