// walk.cpp - the walk over the bound ZIP: records found in groups of four bytes from offset 0.
//
// The program file is read from its first byte. Every group of four that begins with a ZIP
// record signature starts a record: a local file header goes to the callback, a central
// directory header and the end record are passed over, and the next group is read right
// behind the record. Anything else, the program's own bytes included, is passed over a
// group at a time; that is why the program file's size is a multiple of four and none of its
// own 4-aligned groups looks like a signature.
//
// The walk also keeps count: of the local headers it hands on, and of the members the end
// records it meets list, so that the extraction pass can tell when members were not found
// (headers out of step with the grouping, bytes in front of the archive).
//
// A name is read with the extra field behind it, which may hold its Unicode Path field: the
// sub-fields are read one at a time, that one kept (as far as a name can be long), every
// other one and whatever does not fit passed over, so the walk stays in step with the
// archive whatever the field holds. Central directory headers are read the same way and
// handed on too (PHASE_CENTRAL), for what only they say: the system that made the member
// and its file attributes.
//
// A signed Windows program's headers and certificate table are passed over unread (walk.h:
// signed_headers_end, certificate_offset): the walk counts the bytes it and its callback move
// over (a member's callback moves over exactly its packed_size bytes), and a group of four
// that would reach into either part moves the walk behind it.
#include "keldra/walk.h"

#include <cstdlib>
#include <memory>

#include "keldra/errors.h"
#include "keldra/names.h"
#include "keldra/pe_image.h"
#include "unzip/unzip.h"

char member_name[PATH_SIZE];
bool name_cut;
char central_name[PATH_SIZE];
bool central_name_cut;
uint64_t signed_headers_end;
uint64_t certificate_offset;
uint64_t certificate_end;
uint64_t member_offset;
uint32_t members_seen;
bool end_record_seen;
uint64_t end_record_members;

namespace {

// The member count of the ZIP64 end record last met, for the end record behind it.
bool zip64_count_pending;
uint64_t zip64_count;

// The member count of an end record that defers to the ZIP64 end record.
constexpr uint16_t ZIP64_COUNT = 0xFFFF;

// Stored name bytes read per header, and Unicode Path name bytes; what lies behind them is
// passed over. Enough for any name member_name can hold.
constexpr std::size_t NAME_READ_LIMIT = PATH_SIZE;

// The name of the header being read: its stored bytes as far as read, and the Unicode Path
// field's name, if the extra field holds one of version 1 that could be read whole.
uint8_t stored_bytes[NAME_READ_LIMIT];
uint8_t unicode_bytes[NAME_READ_LIMIT];

// An extra field's sub-field header: its id and its data size.
constexpr std::size_t SUBFIELD_HEADER = 4;
// The Unicode Path field's version byte and name CRC-32, in front of its name.
constexpr std::size_t UNICODE_PATH_HEAD = 5;

// The file offset of the walk's next byte.
uint64_t walk_offset;

// Moves the input forward by size bytes, counting them.
void pass_over(uint64_t size) {
    walk_offset += size;
    while (size > 0) {
        const auto step = static_cast<uint32_t>(size < 0x80000000u ? size : 0x80000000u);
        in_skip(step);
        size -= step;
    }
}

// Before a group of four: moves behind a part of the program file that the walk does not look
// at, when the group would begin or end inside it.
void pass_over_signed_parts() {
    if (walk_offset < signed_headers_end) {
        pass_over(signed_headers_end - walk_offset);
    }
    if (walk_offset < certificate_end && walk_offset + 4 > certificate_offset) {
        pass_over(certificate_end - walk_offset);
    }
}

// The bytes the next groups may take before they would reach into the certificate table;
// no bound when there is none ahead.
uint64_t group_room() {
    if (walk_offset < certificate_end && walk_offset < certificate_offset) {
        return certificate_offset - walk_offset;
    }
    return UINT64_MAX;
}

struct FreeHeader {
    void operator()(MemberHeader* h) const { std::free(h); }
};

// The signature's second pair of bytes, after "PK", for each record kind.
bool signature_is(const MemberHeader& h, uint8_t third, uint8_t fourth) {
    return h.bytes[2] == third && h.bytes[3] == fourth;
}

bool read_exactly(MemberHeader& header, std::size_t offset, std::size_t size) {
    return in_read(header.bytes + offset, size) == size;
}

uint32_t u32_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads a Unicode Path field's size bytes of data (at least its head, and a name that fits
// unicode_bytes) into name, when it is of version 1.
void read_unicode_path(std::size_t size, StoredName& name) {
    uint8_t head[UNICODE_PATH_HEAD];
    const std::size_t name_size = size - UNICODE_PATH_HEAD;
    if (in_read(head, UNICODE_PATH_HEAD) == UNICODE_PATH_HEAD &&
        in_read(unicode_bytes, name_size) == name_size && head[0] == 1) {
        name.unicode = unicode_bytes;
        name.unicode_size = name_size;
        name.unicode_crc = u32_at(head + 1);
    }
}

// Reads the name of length bytes and the extra field of extra_length bytes behind it, and
// decodes the name into out (PATH_SIZE bytes, "/" turned into backslashes). cut is set when
// the name is not whole in out. False when the file ends inside the name.
bool read_name_and_extra(std::size_t length, std::size_t extra_length, uint16_t flags, char* out,
                         bool& cut) {
    const std::size_t kept = length < NAME_READ_LIMIT ? length : NAME_READ_LIMIT;
    if (in_read(stored_bytes, kept) != kept) {
        return false;
    }
    if (kept < length) {
        in_skip(static_cast<uint32_t>(length - kept));
    }
    StoredName name{stored_bytes, kept, flags, nullptr, 0, 0};
    std::size_t left = extra_length;
    while (left >= SUBFIELD_HEADER) {
        uint8_t head[SUBFIELD_HEADER];
        if (in_read(head, SUBFIELD_HEADER) != SUBFIELD_HEADER) {
            left = 0;
            break;
        }
        left -= SUBFIELD_HEADER;
        const auto id = static_cast<uint16_t>(head[0] | head[1] << 8);
        const auto size = static_cast<std::size_t>(head[2] | head[3] << 8);
        if (size > left) {
            break;  // claims more than the field holds: the rest is passed over unread
        }
        left -= size;
        if (id == EXTRA_UNICODE_PATH && name.unicode == nullptr && size >= UNICODE_PATH_HEAD &&
            size - UNICODE_PATH_HEAD <= NAME_READ_LIMIT) {
            read_unicode_path(size, name);
        } else if (size != 0) {
            in_skip(static_cast<uint32_t>(size));
        }
    }
    if (left != 0) {
        in_skip(static_cast<uint32_t>(left));
    }
    const bool whole = decode_member_name(name, out, PATH_SIZE);
    cut = !whole || kept < length;
    for (char* p = out; *p != 0; ++p) {
        if (*p == '/') {
            *p = '\\';
        }
    }
    return true;
}

}  // namespace

void note_signed_parts(const uint8_t* head, std::size_t size) {
    const auto layout = pe_image::Read(head, size);
    signed_headers_end = 0;
    certificate_offset = 0;
    certificate_end = 0;
    if (layout && layout->certificate_size != 0) {
        // The headers end on a file-alignment boundary, so the grouping behind them holds.
        signed_headers_end = layout->headers_size % 4 == 0 ? layout->headers_size : 0;
        certificate_offset = layout->certificate_offset;
        certificate_end = certificate_offset + layout->certificate_size;
    }
}

bool read_local_header(MemberHeader& header) {
    return read_exactly(header, 4, 26) &&
           read_name_and_extra(header_name_length(header), header_extra_length(header),
                               header_flags(header), member_name, name_cut);
}

bool skip_central_header(MemberHeader& header) {
    if (!read_exactly(header, 4, 42) ||
        !read_name_and_extra(header_u16(header, 28), header_u16(header, 30), central_flags(header),
                             central_name, central_name_cut)) {
        return false;
    }
    if (header_u16(header, 32) != 0) {
        in_skip(header_u16(header, 32));
    }
    return true;
}

void skip_end_record(MemberHeader& header) {
    if (!read_exactly(header, 4, 18)) {
        return;
    }
    const uint16_t count = header_u16(header, 10);
    end_record_members += count == ZIP64_COUNT && zip64_count_pending ? zip64_count : count;
    end_record_seen = true;
    zip64_count_pending = false;
    if (header_u16(header, 20) != 0) {
        in_skip(header_u16(header, 20));
    }
}

void note_zip64_end_record() {
    // Behind the signature: record size (8), versions (2 + 2), disk numbers (4 + 4), members
    // on this disk (8), members in all (8), directory size and offset (8 + 8).
    uint8_t fixed[52];
    if (in_peek(fixed, sizeof fixed) == sizeof fixed) {
        zip64_count = static_cast<uint64_t>(u32_at(fixed + 28)) |
                      static_cast<uint64_t>(u32_at(fixed + 32)) << 32;
        zip64_count_pending = true;
    }
}

bool peek_data_descriptor(uint32_t packed_size, uint32_t size, uint32_t& crc) {
    uint8_t d[16];
    const std::size_t n = in_peek(d, sizeof d);
    const bool signature = n >= 4 && d[0] == 'P' && d[1] == 'K' && d[2] == 7 && d[3] == 8;
    if (signature && n >= 16 && u32_at(d + 8) == packed_size && u32_at(d + 12) == size) {
        crc = u32_at(d + 4);
        return true;
    }
    // Without the signature, a member of sizes 0 would take any data that starts with eight
    // zero bytes for its descriptor: only the signed form vouches for an empty member.
    if (n >= 12 && (packed_size != 0 || size != 0) && u32_at(d + 4) == packed_size &&
        u32_at(d + 8) == size) {
        crc = u32_at(d);
        return true;
    }
    return false;
}

void walk_archive(MemberCallback callback) {
    const std::unique_ptr<MemberHeader, FreeHeader> block(
        static_cast<MemberHeader*>(alloc_zeroed(sizeof(MemberHeader))));
    MemberHeader& header = *block;
    members_seen = 0;
    end_record_seen = false;
    end_record_members = 0;
    zip64_count_pending = false;
    walk_offset = 0;
    callback(PHASE_BEGIN, header);
    for (;;) {
        pass_over_signed_parts();
        uint64_t room = group_room();
        const uint64_t looked_at = room;
        const bool found = in_find_group('P', 'K', header.bytes, room);
        walk_offset += looked_at - room;
        if (!found) {
            // Short of the certificate table, the walk goes on behind it.
            if (in_at_end()) {
                break;
            }
            continue;
        }
        if (signature_is(header, 3, 4)) {
            member_offset = walk_offset - 4;
            if (read_local_header(header)) {
                ++members_seen;
                walk_offset += uint64_t{26} + header_name_length(header) +
                               header_extra_length(header) + header_packed_size(header);
                callback(PHASE_MEMBER, header);
            }
        } else if (signature_is(header, 1, 2)) {
            if (skip_central_header(header)) {
                walk_offset += uint64_t{42} + header_u16(header, 28) + header_u16(header, 30) +
                               header_u16(header, 32);
                callback(PHASE_CENTRAL, header);
            }
        } else if (signature_is(header, 5, 6)) {
            skip_end_record(header);
            walk_offset += uint64_t{18} + header_u16(header, 20);
        } else if (signature_is(header, 6, 6)) {
            note_zip64_end_record();
        }
    }
    callback(PHASE_END, header);
}
