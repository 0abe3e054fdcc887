// extract.h - the extraction driver: each member of the bound ZIP into the output directory.
#pragma once

#include <cstdint>

#include "keldra/walk.h"

// The final sentence when no member was extracted or made.
constexpr char NOTHING_EXTRACTED_TEXT[] = "Nothing Extracted - Bound Zip File Not Present";

void extract_member(int16_t phase, MemberHeader& header);
// Gives the member's file (the open temporary of create_temporary) the member's time, closes
// it, puts it under the member's name and checks its data and CRC-32 (member_crc). A member
// that fails the checks keeps its file under its name, as decoded.
void finish_member(const MemberHeader& header, HANDLE out);
// For a member whose sizes follow its data (flags bit 3): true when its local header gives
// them, so that its data can be found. Zero sizes count only when a signed descriptor of an
// empty member follows the header; a stored member's two sizes are equal.
bool sizes_known(uint16_t method, uint32_t packed_size, uint32_t size);
// After a member's method has run: the CRC-32 its data must have. That is the local
// header's, or for a member whose sizes follow its data the one of the data descriptor
// behind it when one gives the same sizes, and otherwise the local header's again, if it
// gives one. failure gets 0, or the error the member must end with: ERR_CRC when a local
// CRC-32 and the descriptor's differ, ERR_DATA_INTEGRITY when no CRC-32 is known.
uint32_t member_crc(const MemberHeader& header, int16_t& failure);
