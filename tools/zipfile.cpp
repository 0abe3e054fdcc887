// zipfile.cpp - reading a ZIP archive through its central directory and writing it plainly.
#include "tools/zipfile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "keldra/names.h"

namespace zipfile {

namespace {

// Record signatures and fixed sizes.
constexpr std::uint32_t kLocalSignature = 0x04034B50;         // "PK" 3 4
constexpr std::uint32_t kCentralSignature = 0x02014B50;       // "PK" 1 2
constexpr std::uint32_t kEndSignature = 0x06054B50;           // "PK" 5 6
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;      // "PK" 6 6
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;  // "PK" 6 7
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;    // "PK" 7 8
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxComment = 0xFFFF;

constexpr std::uint16_t kZip64FieldId = 0x0001;
constexpr std::uint32_t kZip64Size = 0xFFFFFFFFu;  // a classic field that defers to ZIP64
constexpr std::uint16_t kZip64Count = 0xFFFF;

// Flags that must agree between a local header and its directory entry, because they tell
// how the data is read: encrypted, the implode parameters (bits 1 and 2), UTF-8 name.
constexpr std::uint16_t kAgreeingFlags = 0x0807;
// The local header's fields are masked and the central directory encrypted.
constexpr std::uint16_t kFlagMaskedHeaders = 0x2000;

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(U16(p)) | static_cast<std::uint32_t>(U16(p + 2)) << 16;
}
std::uint64_t U64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(U32(p)) | static_cast<std::uint64_t>(U32(p + 4)) << 32;
}
const std::uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

// Reads size bytes at offset, which must lie inside [0, limit).
std::string ReadAt(Source& source, std::uint64_t offset, std::size_t size, std::uint64_t limit,
                   const std::string& member, const char* what) {
    if (offset > limit || size > limit - offset)
        throw Error(member, std::string(what) + " runs past " +
                                (limit == source.Size() ? "the end of the file"
                                                        : "the start of the central directory"));
    std::string bytes(size, '\0');
    source.Read(offset, bytes.data(), size);
    return bytes;
}

// The fields of an extra field: tag, then length, then data. What cannot be read as a field
// (a tail too short, or a length running past the end) is left as it is.
struct ExtraField {
    std::uint16_t id;
    std::size_t offset;  // of the field's data
    std::size_t size;
};

std::vector<ExtraField> Fields(const std::string& extra, std::size_t& tail) {
    std::vector<ExtraField> fields;
    std::size_t at = 0;
    while (extra.size() - at >= 4) {
        const std::uint16_t id = U16(Bytes(extra) + at);
        const std::size_t size = U16(Bytes(extra) + at + 2);
        if (size > extra.size() - at - 4)
            break;
        fields.push_back({id, at + 4, size});
        at += 4 + size;
    }
    tail = at;
    return fields;
}

std::string WithoutZip64(const std::string& extra) {
    std::size_t tail = 0;
    std::string kept;
    for (const ExtraField& f : Fields(extra, tail)) {
        if (f.id != kZip64FieldId)
            kept.append(extra, f.offset - 4, f.size + 4);
    }
    kept.append(extra, tail, std::string::npos);
    return kept;
}

// Takes the ZIP64 values for the classic fields that defer to them: each of the four fields,
// in this order, has an 8-byte (the disk number a 4-byte) value in the ZIP64 field only when
// its classic field holds the deferring value.
void ApplyZip64(const std::string& extra, const std::string& member, std::uint64_t* size,
                std::uint64_t* packed_size, std::uint64_t* offset, std::uint32_t* disk) {
    const bool wanted = (size != nullptr && *size == kZip64Size) ||
                        (packed_size != nullptr && *packed_size == kZip64Size) ||
                        (offset != nullptr && *offset == kZip64Size) ||
                        (disk != nullptr && *disk == kZip64Count);
    if (!wanted)
        return;
    std::size_t length = 0;
    const char* data = FindExtraField(extra, kZip64FieldId, length);
    if (data == nullptr)
        throw Error(member, "a size or offset is 0xFFFFFFFF but there is no ZIP64 extra field");
    const auto* p = reinterpret_cast<const std::uint8_t*>(data);
    std::size_t at = 0;
    auto take = [&](std::size_t width) {
        if (length - at < width)
            throw Error(member, "its ZIP64 extra field is too short");
        const std::uint64_t v = width == 8 ? U64(p + at) : U32(p + at);
        at += width;
        return v;
    };
    if (size != nullptr && *size == kZip64Size)
        *size = take(8);
    if (packed_size != nullptr && *packed_size == kZip64Size)
        *packed_size = take(8);
    if (offset != nullptr && *offset == kZip64Size)
        *offset = take(8);
    if (disk != nullptr && *disk == kZip64Count)
        *disk = static_cast<std::uint32_t>(take(4));
}

// Where the end record lies and what it says, ZIP64 values taken where it defers to them.
struct End {
    std::uint64_t records_start;  // the first end record: ZIP64 end record or classic one
    std::uint64_t count;
    std::uint64_t directory_size;
    std::uint64_t directory_offset;  // in the source, bytes in front of the archive counted
    std::uint64_t prefix;            // bytes in front of the archive its offsets do not count
    std::string comment;
};

End ReadEnd(Source& source) {
    const std::uint64_t file_size = source.Size();
    if (file_size < kEndSize)
        throw Error("", "too short to be a ZIP archive");
    // The end record is the last 22 bytes but its comment, of up to 65535 bytes.
    const auto tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxComment));
    const std::uint64_t tail_offset = file_size - tail_size;
    const std::string tail = ReadAt(source, tail_offset, tail_size, file_size, "", "end record");
    // The record whose comment reaches the end of the file; failing that, the last record
    // in the tail, as ZIP readers take it: its comment is what there is of the length it
    // states, and what lies behind that (the zero padding of a tar-like writer's last block)
    // is no part of the archive.
    std::optional<std::size_t> found;
    std::optional<std::size_t> last;
    for (std::size_t at = tail_size - kEndSize + 1; at-- > 0;) {
        const std::uint8_t* p = Bytes(tail) + at;
        if (U32(p) != kEndSignature)
            continue;
        if (!last)
            last = at;
        if (at + kEndSize + U16(p + 20) == tail_size) {
            found = at;
            break;
        }
    }
    if (!found)
        found = last;
    if (!found)
        throw Error("",
                    "no end of central directory record at the end of the file (is it a ZIP "
                    "archive, and is it whole?)");
    const std::uint8_t* e = Bytes(tail) + *found;
    End end;
    end.records_start = tail_offset + *found;
    end.comment = tail.substr(*found + kEndSize, U16(e + 20));
    std::uint32_t disk = U16(e + 4);
    std::uint32_t directory_disk = U16(e + 6);
    std::uint64_t disk_count = U16(e + 8);
    end.count = U16(e + 10);
    end.directory_size = U32(e + 12);
    end.directory_offset = U32(e + 16);

    // A ZIP64 end record, found through the locator right in front of the end record: where
    // the locator says, or, when bytes in front of the archive are not counted there, right in
    // front of the locator. Bytes that merely look like a locator (the end of the last
    // directory entry) lead to none; the end record must then not defer to one.
    std::string locator;
    std::string record;
    if (end.records_start >= kZip64LocatorSize) {
        const std::uint64_t locator_offset = end.records_start - kZip64LocatorSize;
        locator = ReadAt(source, locator_offset, kZip64LocatorSize, file_size, "", "ZIP64 locator");
        const std::uint64_t stated = U64(Bytes(locator) + 8);
        // Its size counts what follows the size field; nothing may lie behind it.
        auto record_at = [&](std::uint64_t offset) {
            if (offset > locator_offset || locator_offset - offset < kZip64EndSize)
                return false;
            record = ReadAt(source, offset, kZip64EndSize, file_size, "", "ZIP64 end record");
            if (U32(Bytes(record)) == kZip64EndSignature &&
                U64(Bytes(record) + 4) == locator_offset - offset - 12) {
                end.records_start = offset;
                return true;
            }
            record.clear();
            return false;
        };
        if (U32(Bytes(locator)) == kZip64LocatorSignature && !record_at(stated) &&
            locator_offset >= kZip64EndSize)
            record_at(locator_offset - kZip64EndSize);
    }
    const bool found_zip64 = !record.empty();
    // A count of 0xFFFF may be just that (Python's zipfile writes 65535 members so), but a
    // directory's size or offset of 0xFFFFFFFF needs the ZIP64 end record.
    const bool defers = end.directory_size == kZip64Size || end.directory_offset == kZip64Size;
    if (!found_zip64 && defers && !locator.empty() && U32(Bytes(locator)) == kZip64LocatorSignature)
        throw Error("",
                    "the ZIP64 end record is neither where its locator says nor in front of it");
    if (found_zip64) {
        const std::uint8_t* l = Bytes(locator);
        const std::uint8_t* z = Bytes(record);
        if (U32(l + 4) != 0 || U32(l + 16) > 1)
            throw Error("", "a split or spanned archive (several disks) cannot be bound");
        auto take = [](std::uint64_t classic, std::uint64_t wide, std::uint64_t deferring,
                       const char* what) {
            if (classic != deferring && classic != wide)
                throw Error("", std::string("the end record and the ZIP64 end record give "
                                            "different ") +
                                    what);
            return wide;
        };
        disk = static_cast<std::uint32_t>(take(disk, U32(z + 16), kZip64Count, "disk numbers"));
        directory_disk = static_cast<std::uint32_t>(
            take(directory_disk, U32(z + 20), kZip64Count, "disk numbers"));
        disk_count = take(disk_count, U64(z + 24), kZip64Count, "member counts");
        end.count = take(end.count, U64(z + 32), kZip64Count, "member counts");
        end.directory_size = take(end.directory_size, U64(z + 40), kZip64Size, "directory sizes");
        end.directory_offset =
            take(end.directory_offset, U64(z + 48), kZip64Size, "directory offsets");
    }
    if (!found_zip64 && defers)
        throw Error("",
                    "the end record defers to a ZIP64 end record that is not there (zip -fz "
                    "writes such archives to a pipe; make it without -fz)");
    if (disk != 0 || directory_disk != 0 || disk_count != end.count)
        throw Error("", "a split or spanned archive (several disks) cannot be bound");
    if (end.directory_size > end.records_start)
        throw Error("", "the end record gives a central directory larger than the file");
    // The central directory lies right in front of the end records. When that is further on
    // than the end record says, bytes in front of the archive (a stub, a prefix added by
    // hand) are not counted in its offsets: every offset is moved by as many.
    const std::uint64_t directory_start = end.records_start - end.directory_size;
    if (directory_start < end.directory_offset)
        throw Error("", "the central directory is not where the end record says");
    end.prefix = directory_start - end.directory_offset;
    end.directory_offset = directory_start;
    return end;
}

// A data descriptor at offset matching the member's CRC-32 and sizes: its length (12 or 20
// bytes, 4 more with its signature), or 0 when none of its forms matches.
std::size_t MatchDescriptor(Source& source, std::uint64_t offset, std::uint64_t limit,
                            const Member& m) {
    const std::uint64_t room = offset <= limit ? limit - offset : 0;
    std::uint8_t d[24] = {};
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof d));
    source.Read(offset, d, got);
    for (const bool signed_form : {true, false}) {
        const std::size_t skip = signed_form ? 4 : 0;
        if (signed_form && (got < 4 || U32(d) != kDescriptorSignature))
            continue;
        for (const std::size_t width : {std::size_t{4}, std::size_t{8}}) {
            const std::size_t length = skip + 4 + 2 * width;
            if (length > got || U32(d + skip) != m.crc32)
                continue;
            const std::uint8_t* sizes = d + skip + 4;
            const std::uint64_t packed = width == 4 ? U32(sizes) : U64(sizes);
            const std::uint64_t size = width == 4 ? U32(sizes + 4) : U64(sizes + 8);
            if (packed == m.packed_size && size == m.size)
                return length;
        }
    }
    return 0;
}

// One central directory entry from the directory's bytes at at; at moves behind it.
Member ReadCentral(const std::string& directory, std::size_t& at, std::uint64_t index) {
    const std::string where = "central directory entry " + Number(index + 1);
    if (directory.size() - at < kCentralSize)
        throw Error("", where + " runs past the end of the central directory");
    const std::uint8_t* c = Bytes(directory) + at;
    if (U32(c) != kCentralSignature)
        throw Error("", where + " has no central directory signature");
    const std::size_t name_size = U16(c + 28);
    const std::size_t extra_size = U16(c + 30);
    const std::size_t comment_size = U16(c + 32);
    if (directory.size() - at - kCentralSize < name_size + extra_size + comment_size)
        throw Error("", where + " runs past the end of the central directory");
    Member m;
    m.name = directory.substr(at + kCentralSize, name_size);
    m.version_made_by = U16(c + 4);
    m.version_needed = U16(c + 6);
    m.flags = U16(c + 8);
    m.method = U16(c + 10);
    m.dos_time = U16(c + 12);
    m.dos_date = U16(c + 14);
    m.crc32 = U32(c + 16);
    m.packed_size = U32(c + 20);
    m.size = U32(c + 24);
    std::uint32_t disk = U16(c + 34);
    m.internal_attributes = U16(c + 36);
    m.external_attributes = U32(c + 38);
    m.local_offset = U32(c + 42);
    const std::string extra = directory.substr(at + kCentralSize + name_size, extra_size);
    m.comment = directory.substr(at + kCentralSize + name_size + extra_size, comment_size);
    ApplyZip64(extra, m.name, &m.size, &m.packed_size, &m.local_offset, &disk);
    if (disk != 0)
        throw Error(m.name, "it lies on another disk of a split archive");
    m.extra = WithoutZip64(extra);
    m.raw_extra = extra;
    at += kCentralSize + name_size + extra_size + comment_size;
    return m;
}

// A name as keldra decodes it (keldra/names.h), names that are not UTF-8 read as code page
// 437, whole: the stored bytes, the header's flags and its extra field, which may hold a
// Unicode Path field.
std::string DecodedName(const std::string& name, std::uint16_t flags, const std::string& extra) {
    StoredName stored{Bytes(name), name.size(), flags, nullptr, 0, 0};
    find_unicode_path(Bytes(extra), extra.size(), stored);
    std::string out(std::max(3 * name.size(), stored.unicode_size) + 1, '\0');
    decode_member_name(stored, out.data(), out.size(), DosCodePage::CP437);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Reads the member's local header and checks it and the data behind it against the entry.
// Returns the end of what belongs to the member: its data and data descriptor.
std::uint64_t ReadLocal(Source& source, Member& m, std::uint64_t directory_offset) {
    const std::string header =
        ReadAt(source, m.local_offset, kLocalSize, directory_offset, m.name, "its local header");
    const std::uint8_t* h = Bytes(header);
    if (U32(h) != kLocalSignature)
        throw Error(m.name, "no local header where the central directory says");
    m.local_version_needed = U16(h + 4);
    m.local_flags = U16(h + 6);
    m.local_dos_time = U16(h + 10);
    m.local_dos_date = U16(h + 12);
    const std::size_t name_size = U16(h + 26);
    const std::size_t extra_size = U16(h + 28);
    const std::string rest = ReadAt(source, m.local_offset + kLocalSize, name_size + extra_size,
                                    directory_offset, m.name, "its local header");
    if (rest.compare(0, name_size, m.name) != 0)
        throw Error(m.name, "its local header names another member (\"" +
                                rest.substr(0, name_size) + "\")");
    if (((m.flags | m.local_flags) & kFlagMaskedHeaders) != 0)
        throw Error(m.name, "its local header is masked (the central directory is encrypted)");
    if (U16(h + 8) != m.method)
        throw Error(m.name, "its local header gives method " + Number(U16(h + 8)) +
                                ", the central directory " + Number(m.method));
    if (((m.local_flags ^ m.flags) & kAgreeingFlags) != 0)
        throw Error(m.name, "its local header and the central directory give different flags");
    const std::string extra = rest.substr(name_size);
    // The stub takes the name from the local header, other tools from the central directory:
    // both must give the same one, Unicode Path fields included.
    const std::string local_name = DecodedName(m.name, m.local_flags, extra);
    const std::string central_name = DecodedName(m.name, m.flags, m.raw_extra);
    if (local_name != central_name)
        throw Error(m.name, "its local header names it \"" + local_name +
                                "\", the central directory \"" + central_name + "\"");
    std::uint64_t crc = U32(h + 14);
    std::uint64_t packed_size = U32(h + 18);
    std::uint64_t size = U32(h + 22);
    // The local ZIP64 field holds both sizes when it is there for either.
    if (packed_size == kZip64Size || size == kZip64Size) {
        std::size_t length = 0;
        const char* data = FindExtraField(extra, kZip64FieldId, length);
        if (data != nullptr && length >= 16) {
            size = U64(reinterpret_cast<const std::uint8_t*>(data));
            packed_size = U64(reinterpret_cast<const std::uint8_t*>(data) + 8);
        } else {
            ApplyZip64(extra, m.name, &size, &packed_size, nullptr, nullptr);
        }
    }
    m.local_extra = WithoutZip64(extra);
    // With a data descriptor the local sizes may be 0, left for the descriptor, and the local
    // CRC-32 may be anything (zip puts the check value of an encrypted member there).
    const bool deferred = (m.local_flags & kFlagDescriptor) != 0;
    const auto agrees = [&](std::uint64_t local, std::uint64_t central) {
        return local == central || (deferred && local == 0);
    };
    if (!deferred && crc != m.crc32)
        throw Error(m.name, "its local header and the central directory give different CRC-32");
    if (!agrees(packed_size, m.packed_size) || !agrees(size, m.size))
        throw Error(m.name, "its local header and the central directory give different sizes");

    m.data_offset = m.local_offset + kLocalSize + name_size + extra_size;
    if (m.packed_size > directory_offset || m.data_offset > directory_offset - m.packed_size)
        throw Error(m.name, "its data runs past the start of the central directory");
    std::uint64_t end = m.data_offset + m.packed_size;
    if (deferred) {
        const std::size_t length = MatchDescriptor(source, end, directory_offset, m);
        if (length == 0)
            throw Error(m.name,
                        "its data descriptor does not give the CRC-32 and sizes of the "
                        "central directory");
        end += length;
    }
    return end;
}

// The version that brought ZIP64, which a record holding ZIP64 values needs.
constexpr std::uint16_t kZip64Version = 45;

bool Wide(std::uint64_t value) {
    return value > kMaxClassic;
}

// A classic field's value: the value itself, or 0xFFFFFFFF when a ZIP64 field holds it.
std::uint64_t Classic(std::uint64_t value) {
    return Wide(value) ? kZip64Size : value;
}

// The ZIP64 extra field of a header whose values do not all fit their classic fields, or
// nothing: the values that do not, in the order of the fields. A local header's field holds
// both sizes when it is there for either (local set).
std::string Zip64Field(const Member& m, bool local, std::uint64_t offset) {
    std::string values;
    const bool sizes = Wide(m.size) || Wide(m.packed_size);
    if (Wide(m.size) || (local && sizes))
        Put64(values, m.size);
    if (Wide(m.packed_size) || (local && sizes))
        Put64(values, m.packed_size);
    if (!local && Wide(offset))
        Put64(values, offset);
    if (values.empty())
        return values;
    std::string field;
    Put16(field, kZip64FieldId);
    Put16(field, values.size());
    return field + values;
}

std::uint16_t VersionNeeded(std::uint16_t version, const std::string& zip64) {
    return zip64.empty() ? version : std::max(version, kZip64Version);
}

// A header's extra field: its ZIP64 field, if it needs one, then the others as they were.
std::string ExtraOf(const Member& m, const std::string& zip64, const std::string& others) {
    if (zip64.size() + others.size() > 0xFFFF)
        throw Error(m.name,
                    "its extra field would be longer than a header holds with a ZIP64 "
                    "field");
    return zip64 + others;
}

std::uint64_t LocalRecordSize(const Member& m) {
    return kLocalSize + m.name.size() + Zip64Field(m, true, 0).size() + m.local_extra.size() +
           m.packed_size;
}
std::uint64_t CentralRecordSize(const Member& m, std::uint64_t offset) {
    return kCentralSize + m.name.size() + Zip64Field(m, false, offset).size() + m.extra.size() +
           m.comment.size();
}
bool NeedsZip64End(std::uint64_t count, std::uint64_t directory_size,
                   std::uint64_t directory_offset) {
    return count > kMaxClassicCount || Wide(directory_size) || Wide(directory_offset);
}

}  // namespace

void Put16(std::string& s, std::uint64_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint64_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, (v >> 16) & 0xFFFF);
}
void Put64(std::string& s, std::uint64_t v) {
    Put32(s, v & 0xFFFFFFFFu);
    Put32(s, v >> 32);
}

void MemorySource::Read(std::uint64_t offset, void* out, std::size_t size) {
    if (offset > size_ || size > size_ - offset)
        throw Error("", "read past the end of the archive");
    if (size != 0)
        std::memcpy(out, data_ + offset, size);
}

void StringSink::Write(const void* data, std::size_t size) {
    bytes.append(static_cast<const char*>(data), size);
}

const char* FindExtraField(const std::string& extra, std::uint16_t id, std::size_t& size) {
    std::size_t tail = 0;
    for (const ExtraField& f : Fields(extra, tail)) {
        if (f.id == id) {
            size = f.size;
            return extra.data() + f.offset;
        }
    }
    size = 0;
    return nullptr;
}

Archive Read(Source& source) {
    End end = ReadEnd(source);
    // Every entry takes at least its fixed part, so the count cannot exceed what fits.
    if (end.count > end.directory_size / kCentralSize)
        throw Error("", "the end record lists " + Number(end.count) +
                            " members, more than the central directory holds");
    const std::string directory =
        ReadAt(source, end.directory_offset, static_cast<std::size_t>(end.directory_size),
               source.Size(), "", "the central directory");
    Archive archive;
    archive.comment = std::move(end.comment);
    archive.members.reserve(static_cast<std::size_t>(end.count));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < end.count; ++i) {
        archive.members.push_back(ReadCentral(directory, at, i));
        Member& m = archive.members.back();
        if (m.local_offset > end.directory_offset - end.prefix)
            throw Error(m.name, "its local header runs past the start of the central directory");
        m.local_offset += end.prefix;
    }
    if (at != directory.size())
        throw Error("", Number(directory.size() - at) +
                            " bytes of the central directory are not part of the entries the "
                            "end record lists");

    // Each member's local header, data and descriptor, and where they end.
    std::vector<std::pair<std::uint64_t, std::size_t>> starts;  // local offset, member
    std::vector<std::uint64_t> ends(archive.members.size());
    for (std::size_t i = 0; i < archive.members.size(); ++i) {
        ends[i] = ReadLocal(source, archive.members[i], end.directory_offset);
        starts.emplace_back(archive.members[i].local_offset, i);
    }
    std::sort(starts.begin(), starts.end());
    for (std::size_t k = 1; k < starts.size(); ++k) {
        const std::size_t before = starts[k - 1].second;
        const std::size_t member = starts[k].second;
        if (starts[k].first < ends[before])
            throw Error(archive.members[member].name,
                        "it overlaps member \"" + archive.members[before].name + "\"");
    }
    return archive;
}

std::uint64_t WrittenSize(const Archive& archive) {
    std::uint64_t offset = 0;
    std::vector<std::uint64_t> offsets;
    offsets.reserve(archive.members.size());
    for (const Member& m : archive.members) {
        offsets.push_back(offset);
        offset += LocalRecordSize(m);
    }
    const std::uint64_t directory_offset = offset;
    for (std::size_t i = 0; i < archive.members.size(); ++i)
        offset += CentralRecordSize(archive.members[i], offsets[i]);
    if (NeedsZip64End(archive.members.size(), offset - directory_offset, directory_offset))
        offset += kZip64EndSize + kZip64LocatorSize;
    return offset + kEndSize + archive.comment.size();
}

void Writer::Add(const Member& m) {
    if (data_left_ != 0)
        throw std::logic_error("zipfile::Writer: a member's data is not all written");
    Member& written = members_.emplace_back(m);
    written.local_offset = offset_;
    const std::string zip64 = Zip64Field(m, true, 0);
    const std::string extra = ExtraOf(m, zip64, m.local_extra);
    std::string h;
    Put32(h, kLocalSignature);
    Put16(h, VersionNeeded(m.local_version_needed, zip64));
    Put16(h, m.local_flags & ~kFlagDescriptor);
    Put16(h, m.method);
    Put16(h, m.local_dos_time);
    Put16(h, m.local_dos_date);
    Put32(h, m.crc32);
    Put32(h, zip64.empty() ? m.packed_size : kZip64Size);
    Put32(h, zip64.empty() ? m.size : kZip64Size);
    Put16(h, m.name.size());
    Put16(h, extra.size());
    h += m.name;
    h += extra;
    Put(h.data(), h.size());
    written.data_offset = offset_;
    data_left_ = m.packed_size;
}

void Writer::Data(const void* data, std::size_t size) {
    if (size > data_left_)
        throw std::logic_error("zipfile::Writer: more data than the member's packed size");
    data_left_ -= size;
    Put(data, size);
}

std::vector<Member> Writer::Finish(const std::string& comment) {
    if (data_left_ != 0)
        throw std::logic_error("zipfile::Writer: a member's data is not all written");
    const std::uint64_t directory_offset = offset_;
    std::string directory;
    for (const Member& m : members_) {
        const std::string zip64 = Zip64Field(m, false, m.local_offset);
        const std::string extra = ExtraOf(m, zip64, m.extra);
        Put32(directory, kCentralSignature);
        Put16(directory, m.version_made_by);
        Put16(directory, VersionNeeded(m.version_needed, zip64));
        Put16(directory, m.flags & ~kFlagDescriptor);
        Put16(directory, m.method);
        Put16(directory, m.dos_time);
        Put16(directory, m.dos_date);
        Put32(directory, m.crc32);
        Put32(directory, Classic(m.packed_size));
        Put32(directory, Classic(m.size));
        Put16(directory, m.name.size());
        Put16(directory, extra.size());
        Put16(directory, m.comment.size());
        Put16(directory, 0);  // disk
        Put16(directory, m.internal_attributes);
        Put32(directory, m.external_attributes);
        Put32(directory, Classic(m.local_offset));
        directory += m.name;
        directory += extra;
        directory += m.comment;
        // Written a piece at a time, so that a directory of many entries is not held whole.
        if (directory.size() >= (1u << 16)) {
            Put(directory.data(), directory.size());
            directory.clear();
        }
    }
    Put(directory.data(), directory.size());
    const std::uint64_t directory_size = offset_ - directory_offset;

    std::string end;
    const std::uint64_t count = members_.size();
    if (NeedsZip64End(count, directory_size, directory_offset)) {
        // For the member count, or the directory's size or offset. keldra's walk reads these
        // two records in groups of four bytes, so none of their groups may look like a record
        // it acts on.
        Put32(end, kZip64EndSignature);
        Put64(end, kZip64EndSize - 12);
        Put16(end, kZip64Version);  // made by, needed
        Put16(end, kZip64Version);
        Put32(end, 0);
        Put32(end, 0);
        Put64(end, count);
        Put64(end, count);
        Put64(end, directory_size);
        Put64(end, directory_offset);
        Put32(end, kZip64LocatorSignature);
        Put32(end, 0);
        Put64(end, offset_);
        Put32(end, 1);
        for (std::size_t at = 0; at < end.size(); at += 4) {
            const std::uint32_t group = U32(Bytes(end) + at);
            if (group == kLocalSignature || group == kCentralSignature || group == kEndSignature)
                throw Error("",
                            "the ZIP64 end record would hold bytes that the stub takes for a "
                            "ZIP record");
        }
    }
    // Without a ZIP64 end record, the 20 bytes in front of the end record (the end of the last
    // directory entry) must not read as a locator of one.
    if (end.empty() && tail_.size() == kZip64LocatorSize &&
        U32(Bytes(tail_)) == kZip64LocatorSignature)
        throw Error(members_.empty() ? "" : members_.back().name,
                    "the end of its directory entry would read as a ZIP64 locator");
    Put32(end, kEndSignature);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, std::min<std::uint64_t>(count, kZip64Count));
    Put16(end, std::min<std::uint64_t>(count, kZip64Count));
    Put32(end, Classic(directory_size));
    Put32(end, Classic(directory_offset));
    Put16(end, comment.size());
    end += comment;
    Put(end.data(), end.size());
    return std::move(members_);
}

void Writer::Put(const void* data, std::size_t size) {
    out_.Write(data, size);
    offset_ += size;
    const auto* p = static_cast<const char*>(data);
    const std::size_t keep = std::min(size, kZip64LocatorSize);
    tail_.append(p + size - keep, keep);
    if (tail_.size() > kZip64LocatorSize)
        tail_.erase(0, tail_.size() - kZip64LocatorSize);
}

void Write(const Archive& archive, Source& source, Sink& sink) {
    Writer out(sink);
    std::string buffer;
    for (const Member& m : archive.members) {
        out.Add(m);
        // The compressed data, copied as it is.
        constexpr std::size_t kChunk = 1 << 16;
        buffer.resize(kChunk);
        for (std::uint64_t done = 0; done < m.packed_size;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, m.packed_size - done));
            source.Read(m.data_offset + done, buffer.data(), n);
            out.Data(buffer.data(), n);
            done += n;
        }
    }
    out.Finish(archive.comment);
}

}  // namespace zipfile
