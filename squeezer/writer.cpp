// writer.cpp - the archive writer: headers, coding, checksums and the lock key.
#include "squeezer/writer.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/dostime.h"
#include "squeezer/format.h"

namespace {

// Held in 64 bits so that sizes can be compared with it, and the running total subtracted from it,
// without overflowing.
constexpr std::int64_t kMaxLongint = std::numeric_limits<std::int32_t>::max();

// The attribute bits a member keeps of its file.
constexpr int kMemberAttributes = faReadOnly | faHidden | faSysFile | faArchive;

// Gives the header text of a method and doubles as the test that an encoder exists: the
// constructor calls it only for its exception.
const char* MethodId(std::uint8_t method) {
    switch (method) {
        case kMethodNone:
            return "NON";
        case kMethodRle:
            return "RLE";
        case kMethodLzh:
            return "LZH";
        default:
            throw EArchiveWriteError("No encoder for method code " + std::to_string(method));
    }
}

// Copies size bytes from source to dest and returns their checksum.
EncodeResult Store(TStream& dest, TStream& source, std::int64_t size) {
    constexpr std::int64_t kChunk = 65536;
    // A source shorter than one chunk gets a buffer of just its own size.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(size, kChunk)));
    EncodeResult result;
    for (std::int64_t left = size; left > 0;) {
        const std::int64_t n = std::min(left, kChunk);
        source.ReadBuffer(buffer.data(), n);
        // The checksum is the plain sum of the byte values, so bytes 1, 2 and 255 give 258.
        for (std::int64_t i = 0; i < n; ++i)
            result.checksum += buffer[static_cast<std::size_t>(i)];
        dest.WriteBuffer(buffer.data(), n);
        left -= n;
    }
    result.stored_size = size;
    return result;
}

// Moves the bytes from start to end of stream forward by distance, the last
// ones first, so that a gap of distance bytes opens at start.
void MoveForward(TStream& stream, std::int64_t start, std::int64_t end, std::int64_t distance) {
    // Source and target ranges overlap when distance is smaller than the block, so copying from
    // the front would overwrite bytes not yet read. With start 21, end 70021 and distance 30, the
    // first round moves 65536 bytes from 4485 to 4515, the second the remaining 4464 from 21 to
    // 51. When start equals end nothing moves.
    constexpr std::int64_t kChunk = 65536;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(end - start, kChunk)));
    for (std::int64_t left = end; left > start;) {
        const std::int64_t n = std::min(left - start, kChunk);
        left -= n;
        stream.SetPosition(left);
        stream.ReadBuffer(buffer.data(), n);
        stream.SetPosition(left + distance);
        stream.WriteBuffer(buffer.data(), n);
    }
}

}  // namespace

// data_start_ and end_ both begin just behind the archive header. Empty members are inserted at
// data_start_ and the others appended at end_, so data_start_ marks where the first member with
// data begins.
TArchiveWriter::TArchiveWriter(TStream& dest, std::uint8_t method, std::int32_t key,
                               const LzhEncodeOptions& lzh)
    : dest_(dest),
      method_(method),
      key_(key),
      lzh_(lzh),
      data_start_(kArchiveHeaderSize),
      end_(kArchiveHeaderSize) {
    MethodId(method_);  // refuses a method without an encoder before anything is written
    if (method_ == kMethodNone && key_ != 0)
        throw EArchiveWriteError(
            "Members stored with method NON cannot be locked: a reader tests no checksum for them");
    dest_.SetPosition(0);
    WriteArchiveHeader();
}

// Writes at the current position, so callers move dest_ to 0 first.
void TArchiveWriter::WriteArchiveHeader() {
    TArchiveHeader header;
    header.MethodID = MethodIdField(MethodId(method_));
    header.TotalSize = total_size_;
    header.LockFlag = key_ > 0 ? 1 : 0;
    const auto bytes = EncodeArchiveHeader(header);
    dest_.WriteBuffer(bytes.data(), kArchiveHeaderSize);
}

// Reads size bytes from the source's current position. The source must be able to seek back,
// because a member that does not shrink is read a second time.
void TArchiveWriter::AddStream(const std::string& name, TStream& source, std::int64_t size,
                               std::int32_t file_date, std::uint16_t file_attr) {
    if (name.size() > static_cast<std::size_t>(kMaxNameLength))
        throw EArchiveWriteError("Member name longer than 255 characters: " + name);
    // Subtracting keeps the test free of overflow: with 2147483000 bytes already added, 647 more
    // are accepted and 648 refused.
    if (size < 0 || size > kMaxLongint - total_size_)
        throw EArchiveWriteError("Archive would expand to more than 2147483647 bytes: " + name);
    // What an add that failed halfway left behind the archive goes.
    if (dest_.Size() != end_)
        dest_.SetSize(end_);
    if (size == 0) {
        AddEmpty(name, file_date, file_attr);
        return;
    }
    const bool locked = key_ != 0;

    const std::int64_t header_offset = end_;
    dest_.SetPosition(header_offset);
    // Stored size, method and checksum are known only after coding, so zeros hold the header's
    // place until it is overwritten below.
    TMemberHeaderBytes placeholder{};
    dest_.WriteBuffer(placeholder.data(), kMemberHeaderSize);
    dest_.WriteBuffer(name.data(), static_cast<std::int64_t>(name.size()));
    const std::int64_t data_offset = dest_.Position();
    const std::int64_t source_offset = source.Position();

    std::uint8_t method = method_;
    EncodeResult result;
    if (method == kMethodRle)
        result = RleEncode(dest_, source, size);
    else if (method == kMethodLzh)
        result = LzhEncode(dest_, source, size, lzh_);
    // A coded result that saves nothing is dropped: 100 bytes coded to 100 are stored as is. A
    // locked member keeps its coded form even when larger, since its key is tested through the
    // checksum, which readers skip for NON. If NON was chosen from the start, nothing was coded
    // and the rewind changes nothing.
    if (method == kMethodNone || (result.stored_size >= size && !locked)) {
        method = kMethodNone;
        dest_.SetSize(data_offset);
        dest_.SetPosition(data_offset);
        source.SetPosition(source_offset);
        result = Store(dest_, source, size);
    }
    // Coding can outgrow a Longint only for locked members, which are never stored instead.
    if (result.stored_size > kMaxLongint)
        throw EArchiveWriteError("Member too large when coded: " + name);

    TMemberHeader header;
    header.NameLength = static_cast<std::uint16_t>(name.size());
    header.FileDate = file_date;
    header.FileAttr = file_attr;
    header.ExpandedSize = static_cast<std::int32_t>(size);
    header.StoredSize = static_cast<std::int32_t>(result.stored_size);
    header.MethodCode = method;
    // The key is added modulo 2^32, so checksum 4294967290 with key 10 is written as 4.
    header.Checksum = result.checksum + (locked ? static_cast<std::uint32_t>(key_) : 0u);
    header.LockValue = locked ? 1 : 0;
    // Must be taken before seeking back to the header, as it becomes the new end of the archive.
    const std::int64_t end = dest_.Position();
    const auto bytes = EncodeMemberHeader(header);
    dest_.SetPosition(header_offset);
    dest_.WriteBuffer(bytes.data(), kMemberHeaderSize);

    // The counters advance only once the member is complete. If an exception came earlier, end_
    // still marks the old end and the next add cuts off the remains.
    total_size_ += static_cast<std::int32_t>(size);
    ++count_;
    end_ = end;
    // TotalSize changed, so the archive header is rewritten after every member with data.
    dest_.SetPosition(0);
    WriteArchiveHeader();
    dest_.SetPosition(end);
}

// Puts an empty member ahead of those with data, behind earlier empty ones. Expansion stops once
// the members passed reach TotalSize, so an empty member at the end would never be reached.
// TotalSize stays the same, and the archive header needs no rewrite.
void TArchiveWriter::AddEmpty(const std::string& name, std::int32_t file_date,
                              std::uint16_t file_attr) {
    TMemberHeader header;
    header.NameLength = static_cast<std::uint16_t>(name.size());
    header.FileDate = file_date;
    header.FileAttr = file_attr;
    header.MethodCode = kMethodNone;
    const auto bytes = EncodeMemberHeader(header);
    // A name of 5 characters opens a gap of 25 + 5 = 30 bytes.
    const auto length = static_cast<std::int64_t>(kMemberHeaderSize + name.size());
    MoveForward(dest_, data_start_, end_, length);
    dest_.SetPosition(data_start_);
    dest_.WriteBuffer(bytes.data(), kMemberHeaderSize);
    dest_.WriteBuffer(name.data(), static_cast<std::int64_t>(name.size()));
    data_start_ += length;
    end_ += length;
    ++count_;
    dest_.SetPosition(end_);
}

void TArchiveWriter::AddFile(const std::string& name, const std::string& path) {
    // Denying writes to others keeps the file from changing between taking its size and reading
    // it.
    TFileStream source(path, fmOpenRead | fmShareDenyWrite);
    AddFile(name, path, source);
}

// Only the date and attributes come from path; the data comes from source, which must stand at its
// start because its whole size is requested.
void TArchiveWriter::AddFile(const std::string& name, const std::string& path, TStream& source) {
    std::int32_t date = FileAge(path);
    // A file whose date cannot be read gets the earliest there is.
    if (date == -1)
        date = kFirstDosDateTime;
    // The failure value -1 has every bit set, so masking it would mark the member read-only,
    // hidden and system as well; it is replaced by the archive bit alone.
    const int attr = FileGetAttr(path);
    const auto member_attr =
        static_cast<std::uint16_t>(attr == -1 ? faArchive : attr & kMemberAttributes);
    AddStream(name, source, source.Size(), date, member_attr);
}
