// plan.h - the members of a pass, in archive order: from the index when the central directory
// holds together (index.h), else as the walk finds them (walk.h).
//
// Either way each member reaches the pass's callback decoded once, as a MemberHeader
// (member.h). From the index, a pass that reads the members' data reads each local header
// where its entry says, going straight on from the member before when it lies right behind
// it, and holds it against the entry; the listing takes each member from its entry alone.
#pragma once

#include <cstdint>

#include "keldra/member.h"

// What a pass does with the members.
constexpr int16_t PASS_LIST = 0;     // lists them: no member's data is read
constexpr int16_t PASS_TEST = 1;     // decodes each member's data into nothing
constexpr int16_t PASS_EXTRACT = 2;  // decodes each member's data into its file

// What a pass will meet, known before its first member.
struct PlanTotals {
    uint32_t members;  // local headers (or entries of the index)
    uint64_t size;     // the sum of their sizes
    bool end_record;   // the archive's end record was met
    bool from_index;   // taken from the index, not from a walk
};

// Counts what the pass over the program file (archive_file, keldra.h; open at its first
// byte, and left there) will meet: from the index when it holds, else by a walk that reads
// no member's data.
void count_members(PlanTotals& totals);

// Hands callback the members of the program file (archive_file, open at its first byte):
// PHASE_BEGIN, PHASE_MEMBER for each member in archive order, PHASE_END. For a pass that
// reads data (kind PASS_TEST or PASS_EXTRACT) the input stands at the member's data on each
// PHASE_MEMBER call, and the callback must move it over that data (member.h); a member
// whose local header disagrees with its entry says why in its disagreement. A listing pass's
// callback does not touch the input.
void plan_members(int16_t kind, MemberCallback callback);
