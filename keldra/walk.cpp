// walk.cpp - the walk over the bound ZIP: records found in groups of four bytes from offset 0.
//
// The program file is read from its first byte. Every group of four that begins with a ZIP
// record signature starts a record: a local file header is decoded and goes to the callback;
// a central directory header and the end records are passed over, the end record's member
// count noted; and the next group is read right behind the record. Anything else, the
// program's own bytes included, is passed over a group at a time; that is why the program
// file's size is a multiple of four and none of its own 4-aligned groups looks like a
// signature.
//
// The walk also keeps count: of the local headers it hands on, and of the members the end
// records it meets list, so that a pass can tell when members were not found (headers out
// of step with the grouping, bytes in front of the archive, an archive cut short).
//
// A name is read with the extra field behind it, which may hold its Unicode Path field and
// its ZIP64 sizes: the sub-fields are read one at a time, those two kept (as far as a name
// can be long), every other one and whatever does not fit passed over, so the walk stays in
// step with the archive whatever the field holds.
//
// A signed Windows program's headers and certificate table are passed over unread (walk.h:
// signed_headers_end, certificate_offset): the walk counts the bytes it and its callback move
// over (a member's data is exactly its packed_size bytes), and a group of four that would
// reach into either part moves the walk behind it.
#include "keldra/walk.h"

#include <cstring>

#include "keldra/le.h"
#include "keldra/names.h"
#include "keldra/pe_image.h"
#include "unzip/unzip.h"

uint64_t signed_headers_end;
uint64_t certificate_offset;
uint64_t certificate_end;
uint32_t members_seen;
bool end_record_seen;
uint64_t end_record_members;

namespace {

// The member count of the ZIP64 end record last met, for the end record behind it.
bool zip64_count_pending;
uint64_t zip64_count;

// The member count of an end record that defers to the ZIP64 end record, and a size that
// defers to the ZIP64 extra field.
constexpr uint16_t ZIP64_COUNT = 0xFFFF;
constexpr uint32_t ZIP64_SIZE = 0xFFFFFFFFu;
// The ZIP64 extra field's id, and the most of its data the walk uses: both sizes.
constexpr uint16_t EXTRA_ZIP64 = 0x0001;
constexpr std::size_t ZIP64_SIZES = 16;

// Fixed parts behind the signature: of a local header, a central directory header and an
// end of central directory record.
constexpr std::size_t LOCAL_REST = 26;
constexpr std::size_t CENTRAL_REST = 42;
constexpr std::size_t END_REST = 18;

// Stored name bytes read per header, and Unicode Path name bytes; what lies behind them is
// passed over. Enough for any name a MemberHeader can hold.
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
    in_skip(size);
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

// The signature's second pair of bytes, after "PK", for each record kind.
bool signature_is(const uint8_t* group, uint8_t third, uint8_t fourth) {
    return group[2] == third && group[3] == fourth;
}

bool read_exactly(uint8_t* out, std::size_t size) {
    return in_read(out, size) == size;
}

// Reads a Unicode Path field's size bytes of data (at least its head, and a name that fits
// unicode_bytes) into name, when it is of version 1.
void read_unicode_path(std::size_t size, StoredName& name) {
    uint8_t head[UNICODE_PATH_HEAD];
    const std::size_t name_size = size - UNICODE_PATH_HEAD;
    if (read_exactly(head, UNICODE_PATH_HEAD) && read_exactly(unicode_bytes, name_size) &&
        head[0] == 1) {
        name.unicode = unicode_bytes;
        name.unicode_size = name_size;
        name.unicode_crc = u32_at(head + 1);
    }
}

// The sizes of a local header's ZIP64 field for the fixed part's sizes that defer to it: both,
// in the order size, packed size, when the field holds both (as the format asks of a local
// header); else those that defer, in that order. A field too short leaves them deferring.
void apply_zip64_sizes(const uint8_t* field, std::size_t length, MemberHeader& member) {
    if (length >= ZIP64_SIZES) {
        member.size = u64_at(field);
        member.packed_size = u64_at(field + 8);
        return;
    }
    std::size_t at = 0;
    for (uint64_t* value : {&member.size, &member.packed_size}) {
        if (*value == ZIP64_SIZE && length - at >= 8) {
            *value = u64_at(field + at);
            at += 8;
        }
    }
}

// Reads the name of length bytes and the extra field of extra_length bytes behind it into
// member: the decoded name ("/" turned into backslashes) and the sizes of a ZIP64 field where
// the fixed part defers to it. False when the file ends inside the name.
bool read_name_and_extra(std::size_t length, std::size_t extra_length, MemberHeader& member) {
    const std::size_t kept = length < NAME_READ_LIMIT ? length : NAME_READ_LIMIT;
    if (!read_exactly(stored_bytes, kept)) {
        return false;
    }
    if (kept < length) {
        in_skip(length - kept);
    }
    StoredName name{stored_bytes, kept, member.flags, nullptr, 0, 0};
    const bool wants_zip64 = member.packed_size == ZIP64_SIZE || member.size == ZIP64_SIZE;
    uint8_t zip64[ZIP64_SIZES];
    std::size_t zip64_length = 0;
    bool zip64_found = false;
    std::size_t left = extra_length;
    while (left >= SUBFIELD_HEADER) {
        uint8_t head[SUBFIELD_HEADER];
        if (!read_exactly(head, SUBFIELD_HEADER)) {
            left = 0;
            break;
        }
        left -= SUBFIELD_HEADER;
        const uint16_t id = u16_at(head);
        const std::size_t size = u16_at(head + 2);
        if (size > left) {
            break;  // claims more than the field holds: the rest is passed over unread
        }
        left -= size;
        if (id == EXTRA_UNICODE_PATH && name.unicode == nullptr && size >= UNICODE_PATH_HEAD &&
            size - UNICODE_PATH_HEAD <= NAME_READ_LIMIT) {
            read_unicode_path(size, name);
        } else if (id == EXTRA_ZIP64 && wants_zip64 && !zip64_found) {
            zip64_length = size < ZIP64_SIZES ? size : ZIP64_SIZES;
            zip64_found = read_exactly(zip64, zip64_length);
            in_skip(size - zip64_length);
        } else if (size != 0) {
            in_skip(size);
        }
    }
    if (left != 0) {
        in_skip(left);
    }
    if (zip64_found) {
        apply_zip64_sizes(zip64, zip64_length, member);
    }
    const bool whole = decode_member_name(name, member.name, sizeof member.name);
    member.name_cut = !whole || kept < length;
    for (char* p = member.name; *p != 0; ++p) {
        if (*p == '/') {
            *p = '\\';
        }
    }
    return true;
}

// With the signature read: passes over a central directory header, its name, extra field and
// comment. Returns the bytes it takes behind the signature, or 0 when the file ends inside
// its fixed part.
uint64_t skip_central_header() {
    uint8_t fixed[CENTRAL_REST];
    if (!read_exactly(fixed, sizeof fixed)) {
        return 0;
    }
    const uint64_t rest = uint64_t{u16_at(fixed + 24)} + u16_at(fixed + 26) + u16_at(fixed + 28);
    in_skip(rest);
    return CENTRAL_REST + rest;
}

// With the signature read: passes over the end of central directory record and its comment,
// adding the members it lists to end_record_members. Returns the bytes it takes behind the
// signature, or 0 when the file ends inside its fixed part.
uint64_t skip_end_record() {
    uint8_t fixed[END_REST];
    if (!read_exactly(fixed, sizeof fixed)) {
        return 0;
    }
    const uint16_t count = u16_at(fixed + 6);
    end_record_members += count == ZIP64_COUNT && zip64_count_pending ? zip64_count : count;
    end_record_seen = true;
    zip64_count_pending = false;
    in_skip(u16_at(fixed + 16));
    return END_REST + u16_at(fixed + 16);
}

// With the signature read: notes the member count of a ZIP64 end of central directory
// record, for the end record behind it; the record itself is left to the grouped scan.
void note_zip64_end_record() {
    // Behind the signature: record size (8), versions (2 + 2), disk numbers (4 + 4), members
    // on this disk (8), members in all (8), directory size and offset (8 + 8).
    uint8_t fixed[52];
    if (in_peek(fixed, sizeof fixed) == sizeof fixed) {
        zip64_count = u64_at(fixed + 28);
        zip64_count_pending = true;
    }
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

uint32_t read_local_header(MemberHeader& member) {
    uint8_t fixed[LOCAL_REST];
    if (!read_exactly(fixed, sizeof fixed)) {
        return 0;
    }
    member.flags = u16_at(fixed + 2);
    member.method = u16_at(fixed + 4);
    member.dos_time = u16_at(fixed + 6);
    member.dos_date = u16_at(fixed + 8);
    member.crc32 = u32_at(fixed + 10);
    member.packed_size = u32_at(fixed + 14);
    member.size = u32_at(fixed + 18);
    member.attributes_known = false;
    member.made_by = 0;
    member.external_attributes = 0;
    member.disagreement = nullptr;
    const uint16_t name_length = u16_at(fixed + 22);
    const uint16_t extra_length = u16_at(fixed + 24);
    if (!read_name_and_extra(name_length, extra_length, member)) {
        return 0;
    }
    return static_cast<uint32_t>(4 + LOCAL_REST + name_length + extra_length);
}

bool peek_data_descriptor(uint64_t packed_size, uint64_t size, uint32_t& crc) {
    uint8_t d[24];
    const std::size_t n = in_peek(d, sizeof d);
    const bool signature = n >= 4 && d[0] == 'P' && d[1] == 'K' && d[2] == 7 && d[3] == 8;
    // The sizes of the descriptor at p: 4 bytes each, or 8 in the ZIP64 form (for sizes that
    // the 4-byte fields cannot hold).
    const bool wide = packed_size > ZIP64_SIZE || size > ZIP64_SIZE;
    const std::size_t width = wide ? 8 : 4;
    const auto sizes_match = [&](const uint8_t* p) {
        return wide ? u64_at(p) == packed_size && u64_at(p + 8) == size
                    : u32_at(p) == packed_size && u32_at(p + 4) == size;
    };
    if (signature && n >= 8 + 2 * width && sizes_match(d + 8)) {
        crc = u32_at(d + 4);
        return true;
    }
    // Without the signature, a member of sizes 0 would take any data that starts with eight
    // zero bytes for its descriptor: only the signed form vouches for an empty member.
    if (n >= 4 + 2 * width && (packed_size != 0 || size != 0) && sizes_match(d + 4)) {
        crc = u32_at(d);
        return true;
    }
    return false;
}

void walk_archive(MemberCallback callback, bool takes_data, MemberHeader& member) {
    members_seen = 0;
    end_record_seen = false;
    end_record_members = 0;
    zip64_count_pending = false;
    walk_offset = 0;
    callback(PHASE_BEGIN, member);
    uint8_t group[4];
    for (;;) {
        pass_over_signed_parts();
        uint64_t room = group_room();
        const uint64_t looked_at = room;
        const bool found = in_find_group('P', 'K', group, room);
        walk_offset += looked_at - room;
        if (!found) {
            // Short of the certificate table, the walk goes on behind it.
            if (in_at_end()) {
                break;
            }
            continue;
        }
        if (signature_is(group, 3, 4)) {
            const uint64_t offset = walk_offset - 4;
            const uint32_t length = read_local_header(member);
            if (length != 0) {
                member.local_offset = offset;
                ++members_seen;
                walk_offset += length - 4 + member.packed_size;
                callback(PHASE_MEMBER, member);
                if (!takes_data) {
                    in_skip(member.packed_size);
                }
            }
        } else if (signature_is(group, 1, 2)) {
            walk_offset += skip_central_header();
        } else if (signature_is(group, 5, 6)) {
            walk_offset += skip_end_record();
        } else if (signature_is(group, 6, 6)) {
            note_zip64_end_record();
        }
    }
    callback(PHASE_END, member);
}
