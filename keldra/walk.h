// walk.h - the walk over the bound ZIP: the program file read from its first byte in groups of
// four, every local file header found decoded into a MemberHeader and handed on.
//
// The walk is how a pass finds the members when the central directory does not hold
// together (plan.h); the plan's reading of a member from the index reads its local header
// with the walk's routine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keldra/member.h"

// Reads the archive input (unzip_io.in), which stands at the first byte of the program file,
// to its end in groups of four bytes, handing every local file header to callback decoded
// into member, between PHASE_BEGIN and PHASE_END. When takes_data is set, each PHASE_MEMBER
// call moves the input over the member's data itself (member.h); otherwise the walk does.
// The parts of a signed Windows program that are no part of the archive (signed_headers_end,
// certificate_offset) are passed over.
void walk_archive(MemberCallback callback, bool takes_data, MemberHeader& member);
// With the signature read: reads a local header's fixed part, name and extra field, and
// decodes them into member (its sizes from the ZIP64 extra field where the fixed part defers
// to it; local_offset is the caller's). Returns the bytes the header takes, signature
// included, or 0 when the file ends inside it.
uint32_t read_local_header(MemberHeader& member);
// For a member whose sizes follow its data (FLAG_DATA_DESCRIPTOR), with the input standing
// right behind its packed_size bytes of data: looks at the data descriptor there without
// consuming it (its 32-bit form, or its ZIP64 form for sizes beyond it; with or without the
// signature "PK" 7 8). True, with the descriptor's CRC-32 in crc, when it gives the same
// sizes as the local header.
bool peek_data_descriptor(uint64_t packed_size, uint64_t size, uint32_t& crc);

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

// What the current pass has met: its members (every PHASE_MEMBER call), whether it met an end
// of central directory record, and the sum of the member counts of those it met (a count of
// 0xFFFF stands for the one of the ZIP64 end record in front, when there is one). A pass from
// the index meets its end record and each of its entries.
extern uint32_t members_seen;
extern bool end_record_seen;
extern uint64_t end_record_members;
