// walk.cpp - the walk over the bound ZIP: records found in groups of four bytes from offset 0.
//
// The program file is read from its first byte. Every group of four that begins with a ZIP
// record signature starts a record: a local file header goes to the callback, a central
// directory header and the end record are passed over, and the next group is read right
// behind the record. Anything else, the program's own bytes included, is passed over a
// group at a time; that is why the program file's size is a multiple of four and none of its
// own 4-aligned groups looks like a signature.
#include <cstdlib>
#include <memory>

#include "keldra/errors.h"
#include "keldra/keldra.h"
#include "unzip/unzip.h"

char member_name[MAX_PATH];
char name_drive[3];
char name_dir[MAX_PATH];
char name_base[MAX_PATH];
char name_ext[MAX_PATH];

namespace {

// Stored name bytes read per member; what lies behind them is passed over. Enough for any
// name member_name can hold, also after turning code page 437 into UTF-8.
constexpr std::size_t NAME_READ_LIMIT = MAX_PATH;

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

}  // namespace

bool read_local_header(MemberHeader& header) {
    if (!read_exactly(header, 4, 26)) {
        return false;
    }
    const std::size_t length = header_name_length(header);
    uint8_t name[NAME_READ_LIMIT];
    const std::size_t kept = length < NAME_READ_LIMIT ? length : NAME_READ_LIMIT;
    if (in_read(name, kept) != kept) {
        return false;
    }
    if (kept < length) {
        in_skip(static_cast<uint32_t>(length - kept));
    }
    decode_member_name(name, kept, header_flags(header), member_name, sizeof member_name);
    for (char* p = member_name; *p != 0; ++p) {
        if (*p == '/') {
            *p = '\\';
        }
    }
    split_path(member_name, name_drive, name_dir, name_base, name_ext, sizeof name_dir);
    if (header_extra_length(header) != 0) {
        in_skip(header_extra_length(header));
    }
    return true;
}

void skip_central_header(MemberHeader& header) {
    if (!read_exactly(header, 4, 42)) {
        return;
    }
    for (const std::size_t field : {28, 30, 32}) {
        if (header_u16(header, field) != 0) {
            in_skip(header_u16(header, field));
        }
    }
}

void skip_end_record(MemberHeader& header) {
    if (!read_exactly(header, 4, 18)) {
        return;
    }
    if (header_u16(header, 20) != 0) {
        in_skip(header_u16(header, 20));
    }
}

void walk_archive(MemberCallback callback) {
    const std::unique_ptr<MemberHeader, FreeHeader> block(
        static_cast<MemberHeader*>(alloc_zeroed(sizeof(MemberHeader))));
    MemberHeader& header = *block;
    callback(PHASE_BEGIN, header);
    while (!in_at_end()) {
        if (in_read(header.bytes, 4) < 4) {
            break;
        }
        if (header.bytes[0] != 'P' || header.bytes[1] != 'K') {
            continue;
        }
        if (signature_is(header, 3, 4)) {
            if (read_local_header(header)) {
                callback(PHASE_MEMBER, header);
            }
        } else if (signature_is(header, 1, 2)) {
            skip_central_header(header);
        } else if (signature_is(header, 5, 6)) {
            skip_end_record(header);
        }
    }
    callback(PHASE_END, header);
}
