// extract.h - the extraction driver: each member of the bound ZIP into the output directory.
#pragma once

#include <cstdint>

#include "keldra/member.h"
#include "keldra/writer.h"

// The final sentence when no member was extracted or made.
constexpr char NOTHING_EXTRACTED_TEXT[] = "Nothing Extracted - Bound Zip File Not Present";

void extract_member(int16_t phase, MemberHeader& member);

// What writing a member's data hands on to the end of its extraction: the CRC-32 its data
// must have (member_crc), the error it must end with when its data descriptor and header
// disagree (or 0), and whether its output came to its whole declared size.
struct MemberResult {
    uint32_t crc;
    int16_t failure;
    bool whole;
};
// Decodes the member's data from the input into the slot's live temporary, gives the file
// the member's time and closes it: the writer's part of a file member.
void write_member(WriterSlot& slot, const MemberHeader& member, MemberResult& result);
// Puts the member's temporary, written by write_member, under name with the attributes it
// keeps and checks its data and CRC-32 (check_member): a member that fails the checks keeps
// its file under its name, as decoded; one that came out short is discarded. Ends the run
// through fatal_error when a check fails.
void commit_member(WriterSlot& slot, const MemberResult& result, const char* name,
                   DWORD attributes);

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
