// cli.h - keldra's command line: the options a script runs a package with, and the runs
// without a dialog that they ask for.
//
// Without arguments a package shows its dialog, as it always has, and so it does with
// arguments that are none of its options (a file dropped on it). --list and --test write
// nothing and say what they find on standard output; --quiet extracts with no dialog and no
// question, each question answered with its default (Yes: go on without the member);
// --target names the directory an extraction goes into, with the dialog or with --quiet;
// --threads the number of threads its members are extracted on (pool.h); --version prints
// the version of the stub. A run without a dialog tells each problem on standard error as
// "PROGRAM: NAME: what" (PROGRAM the program file's name, NAME the member or directory it
// concerns); an error that ends it as "PROGRAM: text", the error's own text, and below it
// "PROGRAM: NAME: reason". Its exit code says how it ended (errors.h).
#pragma once

#include <cstdint>

// What a command line asks for.
constexpr int16_t RUN_DIALOG = 0;   // the dialog, its first target from --target if given
constexpr int16_t RUN_HELP = 1;     // --help: the usage on standard output
constexpr int16_t RUN_LIST = 2;     // --list: the members and their totals
constexpr int16_t RUN_TEST = 3;     // --test: every member decoded and checked, nothing written
constexpr int16_t RUN_EXTRACT = 4;  // --quiet: the extraction without a dialog
constexpr int16_t RUN_VERSION = 5;  // --version: the version of the stub on standard output

// A command line as parse_command_line reads it.
struct CommandLine {
    int16_t run;           // one of the RUN_ values
    bool quiet;            // --quiet (with --test: no line for each member that passes)
    const char* target;    // the DIR of --target, or null
    const char* problem;   // why the command line is refused, or null
    const char* argument;  // the argument the problem concerns, or null
    int threads;           // the N of --threads (1 to MAX_THREADS, pool.h), or 0: the default
};

// Reads count arguments (those behind the program's name) into line. False, with the reason
// in line.problem, for a command line that is refused: --target without a DIR or given
// twice, --threads without a number from 1 to MAX_THREADS or given twice, --list with --test,
// either of them with --target, and with --list, --test or
// --quiet an unknown option or an argument that is no option. A command line for the dialog
// passes over those: a file dropped on the package, say. --help (or -h, or on Windows /?)
// anywhere asks for the usage alone, and --version, without --help, for the version alone.
bool parse_command_line(int count, const char* const* arguments, CommandLine& line);

// Says on standard error why line is refused, followed by the usage; returns EXIT_USAGE.
int refuse_command_line(const CommandLine& line);
// Runs a command line that asks for no dialog and returns the run's exit code.
int run_command_line(const CommandLine& line);
// Makes dir, with its parents, and makes it the target of the passes; ends the run with
// ERR_TARGET_UNAVAILABLE when it cannot be made or entered.
void use_target(const char* dir);
// Makes dir the dialog's first target: as use_target does when it can be entered; otherwise
// it is kept as it was given and made only by the extraction pass, from the start directory,
// when OK is chosen with it as the target (target_to_make), so that Cancel leaves nothing
// behind.
void propose_target(const char* dir);

// True in a run without a dialog.
extern bool console_run;

// Shows the text of an error that ends the run, with detail (what it concerns and why, when
// not empty) on the line below: in a box captioned with the program's name, or, in a run
// without a dialog, as a line each on standard error.
void show_error(const char* text, const char* detail);
// Asks question about member, in a Yes/No box captioned with its name; true for Yes, going
// on without it. Both boxes are shown with the pass's lines painted (show_held_lines). A run
// without a dialog asks nothing: it says on standard error that the member is left out and why
// (reason), and answers Yes.
bool go_on_without(const char* question, const char* member, const char* reason);
