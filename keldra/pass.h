// pass.h - what every run of keldra decides alike, with its dialog or without: how a pass is
// prepared and run, which members cannot be decoded and why, what the end of the walk says
// of members it may have missed, and the exit code a run ends with.
//
// The dialog (winmain.cpp, with the listing and extraction callbacks) and the runs without
// one (cli.cpp) show these decisions each in their own way, as a question or a line on
// standard error, and call these routines for them instead of restating them.
#pragma once

#include <cstdint>

#include "keldra/member.h"
#include "keldra/plan.h"

// The message that ends a pass that would read the data of an archive that cannot be whole:
// local headers were found, but no end record (a download cut short).
constexpr char ARCHIVE_CUT_SHORT_TEXT[] =
    "Bound Zip File Incomplete - the end of the archive is missing (was the package cut "
    "short?); nothing was extracted";

// Opens the archive, reads its index and counts what the pass will meet (pass_totals), and
// enters the target directory before a pass (creating it in the extraction pass, and opening
// it for the writer, writer.h). False, with the target left alone, for a pass that reads data
// (kind PASS_TEST or PASS_EXTRACT) of an archive that cannot be whole: its members were found
// but its end record was not.
bool prepare_pass(int16_t kind);
// Zeroes what a pass counts: member_count, total_size, total_packed, encrypted_seen and
// members_left_out.
void reset_counts();
// Runs one pass of kind (plan.h) with callback over the program file: the listing pass
// (which --list takes as well), --test's pass, or the extraction pass. The counts are
// reset, the pass prepared, and its members handed to callback while it shows its progress
// (progress.h: in a run without a dialog as a status line when status_line says so); the
// output directory is then current. An archive that cannot be whole ends the run with
// ARCHIVE_CUT_SHORT_TEXT (stop_run) before any member's data is read.
void run_pass(int16_t kind, MemberCallback callback, bool status_line);
// What the running pass meets (count_members, plan.h).
extern PlanTotals pass_totals;

// True when the member names a directory: its whole name ends with a separator, or its
// entry's attributes say so (attributes.h) and it has no data. A cut name names a file: a
// cut just behind a separator must not make it a directory.
bool member_is_directory(const MemberHeader& member);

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
// The first of these that holds for the member: it is encrypted; its local header and the
// central directory disagree (member.disagreement); its name cannot be used (name_refusal,
// given by a pass that writes, null in one that does not); it is a directory (no more
// problems: it has no data); its method is not supported; its method refuses it outright
// (member_refused: a deflated member whose sizes follow its data); its sizes follow its data
// and its local header does not give them (sizes_known, extract.h).
MemberProblem member_problem(const MemberHeader& member, const char* name_refusal);

// What the end of a walk says of the members it may have missed.
constexpr int16_t WALK_WHOLE = 0;          // nothing the end records tell of
constexpr int16_t WALK_COUNT_DIFFERS = 1;  // the end records list another number of members
constexpr int16_t WALK_END_MISSING = 2;    // members were found, but no end record
// After a walk: which of those it is, with the number of members the end records list (cut
// to 0xFFFFFFFF) in listed. Anything but WALK_WHOLE marks the run incomplete
// (members_left_out).
int16_t walk_end(unsigned long& listed);

// The exit code of a run whose last pass has ended (errors.h): EXIT_NOTHING_BOUND when it
// found no member, EXIT_INCOMPLETE when it left members out, else EXIT_COMPLETE.
int run_exit_code();
