// cli.cpp - the runs a command line asks for: the usage, --list, --test and --quiet.
//
// They run the passes of the dialog (run_pass, with extract_member for --quiet) with
// callbacks and answers of their own, decide about members and the end of the walk as the
// dialog does (pass.h), and print through WriteStdTextU, which on Windows
// reaches the console of the process that started the package. Names are printed as the
// dialog shows them, with control characters as "?", so that no name can move a terminal's
// cursor; lines end as the host's text files do. A name can be longer than wsprintfA's
// output, so each line is written in pieces.
#include "keldra/cli.h"

#include <cstring>

#include "keldra/dirutil.h"
#include "keldra/errors.h"
#include "keldra/extract.h"
#include "keldra/keldra.h"
#include "keldra/listing.h"
#include "keldra/pass.h"
#include "keldra/paths.h"
#include "keldra/pool.h"
#include "keldra/progress.h"
#include "keldra/walk.h"
#include "platform/dostime.h"
#include "platform/printable.h"
#include "unzip/unzip.h"

bool console_run;

namespace {

#ifdef _WIN32
#define EOL "\r\n"
// "/?" asks for the usage, as it does of Windows' own programs.
constexpr bool WINDOWS_HELP = true;
// This build's extraction runs on one thread (pool.h).
#define THREADS_USAGE                                                                \
    "  --threads N   accepted (1 to 16) as the other builds take it; this build" EOL \
    "                extracts on one thread" EOL
#else
#define EOL "\n"
constexpr bool WINDOWS_HELP = false;
#define THREADS_USAGE                                                                  \
    "  --threads N   extract on N threads (1 to 16; default: the number of cores," EOL \
    "                at most 8); what is shown and asked, and the exit code, stay" EOL \
    "                the same" EOL
#endif
constexpr char LINE_END[] = EOL;

// The printable name of the member being listed or tested.
char shown[PATH_SIZE];

// --test without a line for each member that passes, and the members it left out.
bool test_quietly;
int32_t untested_count;

// What --help shows below the usage lines: one text, its lines ended as the host ends them.
const char USAGE[] =
    "" EOL "Without options the package shows its dialog, which lists its members and" EOL
    "extracts them into the directory chosen there; it passes over arguments that" EOL
    "are no options (a file dropped on the package)." EOL "" EOL
    "  --list        list the members (size, packed size, date and time, name) and" EOL
    "                the totals; nothing is written" EOL
    "  --test        decode every member and check its CRC-32; nothing is written" EOL
    "  --target DIR  extract into DIR, made with its parents when missing, instead" EOL
    "                of the package's own directory (with the dialog, made once OK" EOL
    "                is chosen)" EOL
    "  --quiet       no dialog and no questions: extract, leaving out what cannot" EOL
    "                be extracted (an encrypted member, for one), and tell each" EOL
    "                problem on standard error; with --test, tell only the problems" EOL
        THREADS_USAGE "  --help        show this text (also -h, and /? on Windows)" EOL
    "  --version     show the version of the program that extracts the package" EOL "" EOL
    "Exit code 0 when every member was extracted (listed, tested) exactly; 1 when" EOL
    "an error stopped the run (with --test: the first member that fails); 2 when" EOL
    "members were left out, and for a mistake on the command line; 3 when nothing" EOL
    "is bound." EOL;

// Kept out of line: WriteStdTextU converts and writes, which need not be copied into every
// caller.
[[gnu::noinline]] void put(DWORD which, const char* text) {
    WriteStdTextU(which, text);
}

void put_line(DWORD which, const char* text) {
    put(which, text);
    put(which, LINE_END);
}

// text, for printing, in out (PATH_SIZE bytes, cut at a whole character to fit), as every
// program shows a name on a terminal (platform/printable.h): control characters, C1 controls
// included, become "?".
void make_printable(const char* text, char* out) {
    MakePrintable(text, std::strlen(text), out, PATH_SIZE);
}

// The member's name as the dialog shows it, printable, in shown.
void show_member_name(const MemberHeader& member) {
    char name[PATH_SIZE];
    make_shown_name(member.name, name, sizeof name);
    make_printable(name, shown);
}

// "PROGRAM: SUBJECT: text" on standard error, without SUBJECT when it is empty; more (when
// not null) follows text.
void report(const char* about, const char* text, const char* more = nullptr) {
    put(STD_ERROR_HANDLE, title_text);
    put(STD_ERROR_HANDLE, ": ");
    if (about[0] != 0) {
        put(STD_ERROR_HANDLE, about);
        put(STD_ERROR_HANDLE, ": ");
    }
    put(STD_ERROR_HANDLE, text);
    if (more != nullptr) {
        put(STD_ERROR_HANDLE, more);
    }
    put(STD_ERROR_HANDLE, LINE_END);
}

void show_usage(DWORD which) {
    put(which, "usage: ");
    put(which, title_text);
    put_line(which, " [--quiet] [--target DIR] [--threads N]");
    put(which, "       ");
    put(which, title_text);
    put_line(which, " --list | --test [--quiet] | --help | --version");
    put(which, USAGE);
}

bool is(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

// The N of --threads: a number from 1 to MAX_THREADS in decimal digits, or 0.
int thread_number(const char* text) {
    int n = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9' || n > MAX_THREADS) {
            return 0;
        }
        n = n * 10 + (*p - '0');
    }
    return n <= MAX_THREADS ? n : 0;
}

// After a walk: says what the counts of the archive's end records tell, when they tell that
// members were not found (walk_end, which marks the run incomplete).
void report_walk_end() {
    unsigned long listed = 0;
    const int16_t end = walk_end(listed);
    if (end == WALK_COUNT_DIFFERS) {
        char text[FORMAT_BUFFER_SIZE];
        wsprintfA(text, "the archive lists %lu members, %lu found", listed,
                  static_cast<unsigned long>(members_seen));
        report("", text);
    } else if (end == WALK_END_MISSING) {
        report("", "the end of the archive was not found; members may be missing");
    }
}

// The output sink of --test: the CRC-32 is taken as the window is flushed, and the bytes go
// nowhere.
std::size_t discard(void*, const uint8_t*, std::size_t size) {
    progress_add(size);
    return size;
}

// --list: a line per member and the totals on standard output.
void print_member(int16_t phase, MemberHeader& member) {
    char text[FORMAT_BUFFER_SIZE];
    if (phase == PHASE_MEMBER) {
        if (member_count == 0) {
            wsprintfA(text, "%12s %12s  %-19s  %-9s  %s", "Size", "Packed", "Date and time",
                      "Encrypted", "Name");
            put_line(STD_OUTPUT_HANDLE, text);
        }
        const TDosDateTime when = UnpackDosDateTime(member.dos_date, member.dos_time);
        char size_digits[21];
        char packed_digits[21];
        format_u64(member.size, size_digits);
        format_u64(member.packed_size, packed_digits);
        wsprintfA(text, "%12s %12s  %04u-%02u-%02u %02u:%02u:%02u  %-9s  ", size_digits,
                  packed_digits, when.Year, when.Month, when.Day, when.Hour, when.Minute,
                  when.Second, (member.flags & FLAG_ENCRYPTED) != 0 ? "yes" : "");
        show_member_name(member);
        put(STD_OUTPUT_HANDLE, text);
        put_line(STD_OUTPUT_HANDLE, shown);
        ++member_count;
        total_size += member.size;
        total_packed += member.packed_size;
    } else if (phase == PHASE_END) {
        if (member_count == 0) {
            put_line(STD_OUTPUT_HANDLE, NOT_BOUND_TEXT);
        } else {
            char size_digits[21];
            char packed_digits[21];
            format_u64(total_size, size_digits);
            format_u64(total_packed, packed_digits);
            wsprintfA(text, "%12s %12s  %d%% saved, %d member%s", size_digits, packed_digits,
                      static_cast<int>(saved_percent(total_size, total_packed)),
                      static_cast<int>(member_count), member_count == 1 ? "" : "s");
            put_line(STD_OUTPUT_HANDLE, text);
        }
        report_walk_end();
    }
}

// --test, for one member: decodes it into nothing and checks it as the extraction does
// (fatal_error names it when it fails), or says why it is left out. Its name is not looked
// at beyond member_problem's rules: nothing is written under it.
void test_one_member(const MemberHeader& member) {
    const MemberProblem problem = member_problem(member, nullptr);
    if (problem.kind == PROBLEM_STOP) {
        fatal_error(ERR_UNSUPPORTED);
    }
    if (problem.kind != PROBLEM_NONE) {
        report(shown, problem.reason, ", not tested");
        members_left_out = true;
        ++untested_count;
        in_skip(member.packed_size);
        return;
    }
    if (member_is_directory(member)) {
        in_skip(member.packed_size);
        return;
    }
    out_open_sink(discard, nullptr);
    unpack_member(member.method, member.flags, member.packed_size, member.size);
    int16_t failure = 0;
    const uint32_t crc = member_crc(member, failure);
    if (failure != 0) {
        fatal_error(failure);
    }
    check_member(crc);
    ++member_count;
    if (!test_quietly) {
        put(STD_OUTPUT_HANDLE, "  ok ");
        put_line(STD_OUTPUT_HANDLE, shown);
    }
}

// --test: every member decoded, nothing written.
void test_member(int16_t phase, MemberHeader& member) {
    if (phase == PHASE_BEGIN) {
        open_window();
        untested_count = 0;
    } else if (phase == PHASE_MEMBER) {
        show_member_name(member);
        set_error_subject(shown);
        progress_member(shown);
        test_one_member(member);
        set_error_subject(nullptr);
    } else if (phase == PHASE_END) {
        report_walk_end();
        if (test_quietly) {
            return;
        }
        char text[FORMAT_BUFFER_SIZE];
        if (members_seen == 0) {
            lstrcpyA(text, NOT_BOUND_TEXT);
        } else {
            char left_out[32] = "no errors";
            if (untested_count != 0) {
                wsprintfA(left_out, "%d left out", static_cast<int>(untested_count));
            }
            wsprintfA(text, "%d member%s tested, %s", static_cast<int>(member_count),
                      member_count == 1 ? "" : "s", left_out);
        }
        put_line(STD_OUTPUT_HANDLE, text);
    }
}

// Runs one pass with callback over the program file and makes the start directory current
// again.
void run_pass_and_return(int16_t kind, MemberCallback callback, bool status_line) {
    run_pass(kind, callback, status_line);
    change_drive_and_directory(start_directory);
}

}  // namespace

bool parse_command_line(int count, const char* const* arguments, CommandLine& line) {
    line = CommandLine{RUN_DIALOG, false, nullptr, nullptr, nullptr, 0};
    bool help = false;
    bool version = false;
    bool list = false;
    bool test = false;
    // The first argument that is none of the options, and what it is.
    const char* unknown = nullptr;
    const char* unknown_problem = nullptr;
    for (int i = 0; i < count; ++i) {
        const char* a = arguments[i];
        const char* dir = nullptr;
        if (is(a, "--help") || is(a, "-h") || (WINDOWS_HELP && is(a, "/?"))) {
            help = true;
        } else if (is(a, "--version")) {
            version = true;
        } else if (is(a, "--list")) {
            list = true;
        } else if (is(a, "--test")) {
            test = true;
        } else if (is(a, "--quiet")) {
            line.quiet = true;
        } else if (is(a, "--target")) {
            if (i + 1 == count) {
                line.problem =
                    line.problem != nullptr ? line.problem : "--target needs a directory";
                break;
            }
            dir = arguments[++i];
        } else if (std::strncmp(a, "--target=", 9) == 0) {
            dir = a + 9;
        } else if (is(a, "--threads") || std::strncmp(a, "--threads=", 10) == 0) {
            const char* n = a[9] == '=' ? a + 10 : i + 1 < count ? arguments[++i] : "";
            if (line.problem == nullptr) {
                if (line.threads != 0) {
                    line.problem = "--threads is given twice";
                } else if ((line.threads = thread_number(n)) == 0) {
                    line.problem = n[0] != 0 ? "--threads needs a number from 1 to 16, not"
                                             : "--threads needs a number from 1 to 16";
                    line.argument = n[0] != 0 ? n : nullptr;
                }
            }
        } else if (unknown == nullptr) {
            unknown = a;
            unknown_problem = a[0] == '-' ? "unknown option" : "unexpected argument";
        }
        if (dir != nullptr && line.problem == nullptr) {
            if (dir[0] == 0) {
                line.problem = "--target needs a directory";
            } else if (line.target != nullptr) {
                line.problem = "--target is given twice";
            }
            line.target = dir;
        }
    }
    if (help || version) {
        line = CommandLine{help ? RUN_HELP : RUN_VERSION, false, nullptr, nullptr, nullptr, 0};
        return true;
    }
    if (line.problem == nullptr && list && test) {
        line.problem = "--list and --test cannot go together";
    }
    if (line.problem == nullptr && (list || test) && line.target != nullptr) {
        line.problem = list ? "--list writes nothing: it takes no --target"
                            : "--test writes nothing: it takes no --target";
    }
    // A run with the dialog passes over what it does not know (a file dropped on the
    // package, the arguments of a shortcut); a run without one was asked for by a script,
    // whose mistake is told before anything is done.
    const bool dialog = !list && !test && !line.quiet;
    if (line.problem == nullptr && unknown != nullptr && !dialog) {
        line.problem = unknown_problem;
        line.argument = unknown;
    }
    if (line.problem != nullptr) {
        return false;
    }
    line.run = list ? RUN_LIST : test ? RUN_TEST : line.quiet ? RUN_EXTRACT : RUN_DIALOG;
    return true;
}

int refuse_command_line(const CommandLine& line) {
    console_run = true;
    char argument[PATH_SIZE + 1] = "";
    if (line.argument != nullptr) {
        argument[0] = ' ';
        make_printable(line.argument, argument + 1);
    }
    report("", line.problem, argument);
    show_usage(STD_ERROR_HANDLE);
    return EXIT_USAGE;
}

void use_target(const char* dir) {
    set_error_subject(dir);
    if (std::strlen(dir) >= PATH_SIZE - 1 || enter_directory_path(dir) != ENTER_OK) {
        failure_reason = GetLastError();
        fatal_error(ERR_TARGET_UNAVAILABLE);
    }
    // The directory's full path, so that the passes find it from wherever they stand.
    const DWORD n = GetCurrentDirectoryU(PATH_SIZE - 1, target_directory);
    if (n == 0 || n >= PATH_SIZE - 1) {
        fatal_error(ERR_TARGET_UNAVAILABLE);
    }
    target_directory[n] = '\\';
    target_directory[n + 1] = 0;
    change_drive_and_directory(start_directory);
    set_error_subject(nullptr);
}

void propose_target(const char* dir) {
    if (change_drive_and_directory(dir) == CHDIR_OK) {
        change_drive_and_directory(start_directory);
        use_target(dir);
        return;
    }
    // As it was given: the extraction pass takes it from the start directory.
    const std::size_t length = std::strlen(dir);
    if (length + 2 >= PATH_SIZE) {
        set_error_subject(dir);
        fatal_error(ERR_TARGET_UNAVAILABLE);
    }
    std::memcpy(target_directory, dir, length);
    target_directory[length] = '\\';
    target_directory[length + 1] = 0;
    target_to_make = true;
}

int run_command_line(const CommandLine& line) {
    console_run = true;
    if (line.run == RUN_HELP) {
        show_usage(STD_OUTPUT_HANDLE);
        return EXIT_COMPLETE;
    }
    if (line.run == RUN_VERSION) {
        put_line(STD_OUTPUT_HANDLE, "keldra (" VARNEL_PROJECT ") " VARNEL_VERSION);
        return EXIT_COMPLETE;
    }
    if (line.run == RUN_LIST) {
        run_pass_and_return(PASS_LIST, print_member, false);
    } else if (line.run == RUN_TEST) {
        test_quietly = line.quiet;
        run_pass_and_return(PASS_TEST, test_member, !line.quiet);
    } else {
        // Made and entered before the pass, so that a failure names the directory.
        char dir[PATH_SIZE];
        lstrcpyA(dir, line.target != nullptr ? line.target : target_directory);
        use_target(dir);
        run_pass_and_return(PASS_EXTRACT, extract_member, false);
        if (members_left_out || member_count == 0) {
            report("", final_text);
        }
    }
    return run_exit_code();
}

void show_error(const char* text, const char* detail) {
    if (!console_run) {
        char box[FORMAT_BUFFER_SIZE];
        wsprintfA(box, detail[0] != 0 ? "%s\n%s" : "%s", text, detail);
        show_held_lines();
        MessageBoxU(dialog_window, box, title_text, MB_OK);
        return;
    }
    report("", text);
    if (detail[0] != 0) {
        report("", detail);
    }
}

bool go_on_without(const char* question, const char* member, const char* reason) {
    if (!console_run) {
        show_held_lines();
        return MessageBoxU(dialog_window, question, member, MB_YESNO) != IDNO;
    }
    char name[PATH_SIZE];
    make_printable(member, name);
    report(name, reason, ", left out");
    return true;
}
