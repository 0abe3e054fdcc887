// walk.h - the walk over the bound ZIP: the records it reads, the callback it hands them to,
// and what it knows of the current member.
//
// The walk reads the program file from its first byte in groups of four (walk.cpp). Each
// record it meets is read into a MemberHeader as stored, signature first, and a local or
// central directory header is handed to the pass's callback with the name decoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keldra/keldra.h"

// The phase a MemberCallback is called with.
constexpr int16_t PHASE_BEGIN = 0;    // once, before the first member
constexpr int16_t PHASE_MEMBER = 1;   // once per local file header, in file order
constexpr int16_t PHASE_END = 2;      // once, after the walk reached the end of the file
constexpr int16_t PHASE_CENTRAL = 3;  // once per central directory header, in file order

constexpr std::size_t MEMBER_HEADER_SIZE = 1024;

// The signature of the record last read (bytes 0 to 3) and its fixed part as stored.
struct MemberHeader {
    uint8_t bytes[MEMBER_HEADER_SIZE];
};

inline uint16_t header_u16(const MemberHeader& h, std::size_t offset) {
    return static_cast<uint16_t>(h.bytes[offset] | h.bytes[offset + 1] << 8);
}
inline uint32_t header_u32(const MemberHeader& h, std::size_t offset) {
    return static_cast<uint32_t>(header_u16(h, offset)) |
           static_cast<uint32_t>(header_u16(h, offset + 2)) << 16;
}

// Fields of a local file header.
inline uint16_t header_flags(const MemberHeader& h) {
    return header_u16(h, 6);
}
inline uint16_t header_method(const MemberHeader& h) {
    return header_u16(h, 8);
}
inline uint16_t header_dos_time(const MemberHeader& h) {
    return header_u16(h, 10);
}
inline uint16_t header_dos_date(const MemberHeader& h) {
    return header_u16(h, 12);
}
inline uint32_t header_crc32(const MemberHeader& h) {
    return header_u32(h, 14);
}
inline uint32_t header_packed_size(const MemberHeader& h) {
    return header_u32(h, 18);
}
inline uint32_t header_size(const MemberHeader& h) {
    return header_u32(h, 22);
}
inline uint16_t header_name_length(const MemberHeader& h) {
    return header_u16(h, 26);
}
inline uint16_t header_extra_length(const MemberHeader& h) {
    return header_u16(h, 28);
}

// Bits of the flags field.
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;  // sizes and CRC follow the data

// Fields of a central directory header.
inline uint16_t central_made_by(const MemberHeader& h) {
    return header_u16(h, 4);  // high byte: the system that made it
}
inline uint16_t central_flags(const MemberHeader& h) {
    return header_u16(h, 8);
}
inline uint32_t central_external_attributes(const MemberHeader& h) {
    return header_u32(h, 38);  // for a Unix system, st_mode in the high 16 bits
}

// The "version made by" system of a member whose external attributes hold Unix modes.
constexpr uint8_t MADE_BY_UNIX = 3;

// Called for each phase of a walk. A PHASE_MEMBER call finds the archive input at the
// member's first compressed byte and must leave it packed_size bytes further on. A
// PHASE_CENTRAL call finds the header's fixed part in header and its name in central_name;
// it must not move the input.
using MemberCallback = void (*)(int16_t phase, MemberHeader& header);

// Reads the archive input (unzip_io.in), which stands at the first byte of the program file,
// to its end in groups of four bytes, handing every local file header and every central
// directory header to callback. The parts of a signed Windows program that are no part of
// the archive (signed_headers_end, certificate_offset) are passed over.
void walk_archive(MemberCallback callback);
// With the signature read: reads a local header's fixed part, name and extra field into
// header and member_name. False when the file ends inside the fixed part or the name.
bool read_local_header(MemberHeader& header);
// With the signature read: reads a central directory header's fixed part, name and extra
// field into header and central_name, and passes over its comment. False when the file ends
// inside the fixed part or the name.
bool skip_central_header(MemberHeader& header);
// With the signature read: passes over the end of central directory record and its comment,
// adding the members it lists to end_record_members.
void skip_end_record(MemberHeader& header);
// With the signature read: notes the member count of a ZIP64 end of central directory
// record, for the end record behind it; the record itself is left to the grouped scan.
void note_zip64_end_record();
// For a member whose sizes follow its data (FLAG_DATA_DESCRIPTOR), with the input standing
// right behind its packed_size bytes of data: looks at the data descriptor there without
// consuming it (12 bytes, or 16 beginning "PK" 7 8). True, with the descriptor's CRC-32 in
// crc, when it gives the same sizes as the local header.
bool peek_data_descriptor(uint32_t packed_size, uint32_t size, uint32_t& crc);

// What signing added to the program file or rewrote in it (keldra/pe_image.h), all 0 for a
// file that is not signed: its headers, which end at signed_headers_end, and its certificate
// table, from certificate_offset to certificate_end. The signature covers neither the table
// nor two fields of the headers (the checksum and the table's place), so a group of four there
// that looks like a ZIP record may be anything; the walk does not look at them. Set by
// prepare_pass (pass.h).
extern uint64_t signed_headers_end;
extern uint64_t certificate_offset;
extern uint64_t certificate_end;
// Sets those three from the program file's first size bytes at head (pe_image::kHeadSize of
// them, or the whole file when it is shorter): all 0 unless they are the headers of a signed
// Windows program.
void note_signed_parts(const uint8_t* head, std::size_t size);

// The offset in the program file of the local header of the last PHASE_MEMBER call.
extern uint64_t member_offset;

// What the current walk has seen: its local headers (every PHASE_MEMBER call), whether it met
// an end of central directory record, and the sum of the member counts of those it met (a
// count of 0xFFFF stands for the one of the ZIP64 end record in front, when there is one).
extern uint32_t members_seen;
extern bool end_record_seen;
extern uint64_t end_record_members;

// The current member's name in UTF-8 (decode_member_name) with every "/" turned into a
// backslash. When the stored name does not fit member_name whole (or holds a zero byte),
// name_cut is set and member_name holds what fits, for display only.
extern char member_name[PATH_SIZE];
extern bool name_cut;
// The same for the central directory header of the last PHASE_CENTRAL call.
extern char central_name[PATH_SIZE];
extern bool central_name_cut;
