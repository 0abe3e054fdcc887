// pass.h - what every run of keldra decides alike, with its dialog or without: how a pass is
// prepared and run, which members cannot be decoded and why, and what the end of the walk
// says of members it may have missed.
//
// The dialog (winmain.cpp, with the listing and extraction callbacks) and the runs without
// one (cli.cpp) show these decisions each in their own way, as a question or a line on
// standard error, and call these routines for them instead of restating them.
#pragma once

#include <cstdint>

#include "keldra/index.h"
#include "keldra/walk.h"

// Opens the archive and enters the target directory before a pass (creating it in the
// extraction pass, and opening it for the writer, writer.h).
void prepare_pass();
// Zeroes what a pass counts: member_count, total_size, total_packed, encrypted_seen and
// members_left_out.
void reset_counts();
// Runs one pass with callback over the program file: the listing pass (listing true, which
// --list and --test take as well) or the extraction pass. The counts are reset, the pass
// prepared, and the walk goes to the end of the file; the output directory is then current.
void run_pass(bool listing, MemberCallback callback);

// The index's entry of the current member (member_offset), or null without one.
const IndexEntry* member_index_entry();
// True when the current member names a directory: its whole name ends with a separator. A
// cut name names a file: a cut just behind a separator must not make it a directory.
bool member_is_directory();

// What keeps the current member's data from being decoded: its kind, and the reason that a
// run without a dialog gives for it.
constexpr int16_t PROBLEM_NONE = 0;       // none: decode it, or for a directory make it
constexpr int16_t PROBLEM_ENCRYPTED = 1;  // encrypted: left out after "Encrypted File Continue?"
constexpr int16_t PROBLEM_REFUSED = 2;    // left out after " Unable To Extract ... Continue? "
constexpr int16_t PROBLEM_STOP = 3;       // ends the run with ERR_UNSUPPORTED
struct MemberProblem {
    int16_t kind;
    const char* reason;  // null for PROBLEM_NONE and PROBLEM_STOP
};
// The first of these that holds for the current member (header, member_name): it is
// encrypted; its local header and the central directory give it different names; its name
// cannot be used (name_refusal, given by a pass that writes, null in one that does not); it
// is a directory (no more problems: it has no data); its method is not supported; its method
// refuses it outright (member_refused: a deflated member whose sizes follow its data); its
// sizes follow its data and its local header does not give them (sizes_known, extract.h).
MemberProblem member_problem(const MemberHeader& header, const char* name_refusal);

// What the end of a walk says of the members it may have missed.
constexpr int16_t WALK_WHOLE = 0;          // nothing the end records tell of
constexpr int16_t WALK_COUNT_DIFFERS = 1;  // the end records list another number of members
constexpr int16_t WALK_END_MISSING = 2;    // members were found, but no end record
// After a walk: which of those it is, with the number of members the end records list (cut
// to 0xFFFFFFFF) in listed. Anything but WALK_WHOLE marks the run incomplete
// (members_left_out).
int16_t walk_end(unsigned long& listed);
