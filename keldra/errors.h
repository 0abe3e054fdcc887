// errors.h - keldra's exit codes, the Cancel question, and the error codes with fatal_error.
//
// Every failure in keldra is final: the routine that meets it calls fatal_error where it
// stands, and no error code travels back through the callers. The codes, fatal_error and
// alloc_zeroed are declared with the ZIP library, which calls them (unzip/fatal_error.h);
// keldra defines them in fatal_error.cpp.
#pragma once

#include "keldra/keldra.h"
#include "unzip/fatal_error.h"

// Exit codes of the program: what a script that runs a package can rely on.
// The extraction pass ended and extracted every member exactly (directories made, files
// written with their CRC-32 checked). A run with --list or --test (cli.h) ends so when it
// listed or tested every member.
constexpr int EXIT_COMPLETE = 0;
// fatal_error ended the run: an error, a confirmed Cancel, or No to a question of the
// extraction pass. Members behind the one that stopped the run are not extracted; a run with
// --test stops so at the first member that fails.
constexpr int EXIT_STOPPED = 1;
// The extraction pass ended, but not every member was extracted: a member was skipped after
// Yes to a question (encrypted, or refused: method not supported, sizes unknown, a name
// that does not fit, a link in its path), or the pass found another number of members than
// the archive's end record lists, or found members but no end record. A run with --test
// (cli.h) ends so when it left members untested for such reasons.
constexpr int EXIT_INCOMPLETE = 2;
// A command line that the program refuses (cli.h): the reason and the usage go to standard
// error and nothing is done. It shares its value with EXIT_INCOMPLETE, the code the tools
// give a wrong command line: either way not every member was extracted, and the line on
// standard error tells which it was.
constexpr int EXIT_USAGE = 2;
// The pass found no member: nothing is bound to the program file, or what is bound is no
// archive the pass could find ("Nothing Extracted - Bound Zip File Not Present", "Not A
// Bound Zip File"). Nothing was written.
constexpr int EXIT_NOTHING_BOUND = 3;

// Asks whether the user really wants to cancel; returns only when the answer is No
// (Yes ends the run through fatal_error(ERR_USER_STOP)).
void confirm_cancel();
// Ends the run as fatal_error does, with text as its message and detail (when not empty) on
// the line below it: the member file being written is removed, the message shown, the start
// directory made current again, and the process ends with EXIT_STOPPED.
[[noreturn]] void stop_run(const char* text, const char* detail = "");

// The member or directory the run is working on (UTF-8, as it is shown), which an error that
// concerns it names below its message; empty (or null) for none. Kept printable: control
// characters become "?".
void set_error_subject(const char* name);
extern char error_subject[PATH_SIZE];
