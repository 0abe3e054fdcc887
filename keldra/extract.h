// extract.h - the extraction driver: each member of the bound ZIP into the output directory.
#pragma once

#include <cstdint>
#include <cstdio>

#include "keldra/member.h"
#include "keldra/writer.h"
#include "unzip/unzip.h"

// The final sentence when no member was extracted or made.
constexpr char NOTHING_EXTRACTED_TEXT[] = "Nothing Extracted - Bound Zip File Not Present";

void extract_member(int16_t phase, MemberHeader& member);

// What writing a member's data hands on to the end of its extraction: the CRC-32 its data
// must have (member_crc), the error it must end with when its data descriptor and header
// disagree (or 0), and whether its output came to its whole declared size.
// check is the outcome of check_member once it was made where the member was decoded (0, or
// the error it ended with), or CHECK_PENDING.
struct MemberResult {
    uint32_t crc;
    int16_t failure;
    bool whole;
    int16_t check;
};
constexpr int16_t CHECK_PENDING = -1;
// The member's time as a file time (UTC), from the local time ZIP stores, with the offset in
// force at its date; false when it cannot be converted. It looks at the host's time zone,
// which only the pass's own thread does.
bool member_file_time(const MemberHeader& member, FILETIME& utc);
// Decodes the member's data from io's input into the slot's live temporary through write (the
// slot as its context), gives the file time (unless null) and closes it: the writer's part
// of a file member. The check is left pending.
void write_member(UnzipIo& io, WriterSlot& slot, const MemberHeader& member, const FILETIME* time,
                  MemberResult& result, OutWrite write);
// Puts the member's temporary, written by write_member, under name with the attributes it
// keeps and checks its data and CRC-32 (check_member on io, unless the result holds it): a
// member that fails the checks keeps its file under its name, as decoded; one that came out
// short is discarded. Ends the run through fatal_error when a check fails.
void commit_member(UnzipIo& io, WriterSlot& slot, const MemberResult& result, const char* name,
                   DWORD attributes);

// For the workers (pool.h). True when the member can go ahead of the pass: a member that
// needs no question (member_problem), whose sizes are in its local header and whose
// directory (for a directory member: itself) the pass could make now; work then holds it,
// with its path, its directory, its attributes and time.
bool prepare_ahead(const MemberHeader& member, WorkedMember& work);
// Forgets the directory the last member ahead went into, at the start of a pass.
void forget_directory_ahead();
// On a worker's thread: opens work's directory and makes its temporary, without making any
// directory, then decodes its data from file through io into it and checks it; its outcome
// says how that went (AHEAD_DEFERRED when it could not begin).
// A member of at most SMALL_MEMBER compressed bytes is read in one piece into small (that
// many bytes), and decoded from there.
void write_ahead(WorkedMember& work, UnzipIo& io, std::FILE* file, uint8_t* small);
constexpr std::size_t SMALL_MEMBER = 65536;

// For a member whose sizes follow its data (flags bit 3): true when its local header gives
// them, so that its data can be found. Zero sizes count only when a signed descriptor of an
// empty member follows the header; a stored member's two sizes are equal.
bool sizes_known(uint16_t method, uint64_t packed_size, uint64_t size);
// After a member's method has run: the CRC-32 its data must have. That is the local
// header's, or for a member whose sizes follow its data the one of the data descriptor
// behind it when one gives the same sizes, and otherwise the local header's again, if it
// gives one. failure gets 0, or the error the member must end with: ERR_CRC when a local
// CRC-32 and the descriptor's differ, ERR_DATA_INTEGRITY when no CRC-32 is known.
uint32_t member_crc(const MemberHeader& member, int16_t& failure);
