// primer_payload - fuzzes the marker search, the payload header reader and the copy.
//
// The input stands behind ScanStartOffset - 8 filler bytes, with a gap of
// 125 * data[0] more filler bytes in front of it, so that small inputs reach
// the chunk boundaries of the search. Each result is checked against a plain
// search of the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/classes.h"
#include "primer/payload.h"

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t gap = 125u * data[0];
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ScanStartOffset) - 8 + gap, 'x');
    bytes.insert(bytes.end(), data + 1, data + size);
    TMemoryStream file;
    file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));

    std::vector<std::uint8_t> buffer(CopyBufferSize);
    std::int64_t scan_position = 0;
    const bool found = FindMarker(file, buffer.data(), scan_position);

    // The first marker at or after the start offset, by a plain search.
    std::int64_t first = -1;
    for (std::size_t p = ScanStartOffset; p + MarkerSize <= bytes.size(); ++p)
        if (std::memcmp(bytes.data() + p, Marker, MarkerSize) == 0) {
            first = static_cast<std::int64_t>(p);
            break;
        }
    const auto total = static_cast<std::int64_t>(bytes.size());
    if (!found) {
        // Only a marker too close to the end of the file goes unseen.
        Check(first < 0 || total - first <= 6);
        return 0;
    }
    Check(scan_position - 1 == first);

    const TPayloadHeader header = ReadPayloadHeader(file, scan_position);
    const std::int64_t archive_start = std::min<std::int64_t>(first + PayloadHeaderSize, total);
    Check(file.Position() == archive_start);
    TMemoryStream dest;
    std::int64_t chunks = 0;
    const bool complete =
        CopySetupArchive(file, dest, header.ArchiveLength, buffer.data(), [&](std::int32_t n) {
            Check(n > 0 && n <= ScanChunkSize);
            ++chunks;
        });
    const std::int64_t wanted = std::max<std::int32_t>(header.ArchiveLength, 0);
    const std::int64_t available = total - archive_start;
    Check(complete == (wanted <= available));
    const std::int64_t copied = std::min(wanted, available);
    Check(static_cast<std::int64_t>(dest.Bytes().size()) == copied);
    Check(std::equal(dest.Bytes().begin(), dest.Bytes().end(), bytes.begin() + archive_start));
    return 0;
}
