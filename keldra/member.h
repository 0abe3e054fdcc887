// member.h - one member of the bound ZIP as a pass takes it: decoded once, from its local
// header and, when the central directory holds together (index.h), from its entry there.
//
// Every pass hands its callback one MemberHeader per member, in archive order (plan.h).
// Nothing downstream reads a header's bytes again: the sizes are whole (ZIP64 values where
// the classic fields defer to them), the name is decoded, and what only the central
// directory says (the system that made the member, its file attributes) is there when the
// index is.
#pragma once

#include <cstdint>

#include "keldra/keldra.h"

// The phase a MemberCallback is called with.
constexpr int16_t PHASE_BEGIN = 0;   // once, before the first member
constexpr int16_t PHASE_MEMBER = 1;  // once per member, in archive order
constexpr int16_t PHASE_END = 2;     // once, after the last member

// Bits of the general-purpose flags.
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;  // sizes and CRC follow the data

struct MemberHeader {
    uint64_t local_offset;  // of its local header in the program file
    uint64_t packed_size;   // bytes of compressed data
    uint64_t size;          // bytes of uncompressed data
    uint32_t crc32;
    uint16_t flags;
    uint16_t method;
    uint16_t dos_time;
    uint16_t dos_date;
    // From the central directory entry, when the index holds: "version made by" (the system
    // in its high byte) and the external attributes (MS-DOS attributes in the low byte, a
    // Unix st_mode in the high 16 bits). Both 0 otherwise.
    bool attributes_known;
    uint16_t made_by;
    uint32_t external_attributes;
    // Why the local header and the central directory entry cannot both be right (another
    // name, another method, other sizes), or null: such a member is not extracted.
    const char* disagreement;
    // The name in UTF-8 (names.h) with every "/" turned into a backslash. When the stored
    // name does not fit whole (or holds a zero byte), name_cut is set and name holds what
    // fits, for display only.
    bool name_cut;
    char name[PATH_SIZE];
    // In the extraction pass: the member as a worker decoded it ahead of the pass (pool.h),
    // or null when the pass is to take it from the input itself.
    struct WorkedMember* worked;
};

// Called for each phase of a pass. In a pass that reads the members' data (plan.h), a
// PHASE_MEMBER call finds the archive input at the member's first compressed byte and must
// leave it packed_size bytes further on, by reading or by skipping them. A listing pass's
// callback does not touch the input.
using MemberCallback = void (*)(int16_t phase, MemberHeader& member);
