// cli_test.cpp - which command lines the package takes, what each asks for, and why the
// others are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldra/cli.h"

namespace {

// Feeds argument lists to parse_command_line and compares the CommandLine it fills with tables of
// expected results. Each test walks its own table: parse() turns a row into a counted, null-ended
// array and returns the verdict together with the filled line, and text() makes the optional
// strings comparable. The tables cover accepted options, refusals with their reason, the thread
// count, and stray arguments that only the dialog run tolerates. No state passes from one row to
// the next, since every call starts from a fresh Parsed.
struct Parsed {
    bool taken;
    CommandLine line;
};

Parsed parse(const std::vector<const char*>& arguments) {
    // The copy takes the closing null, as the caller's list is const. Rows hold string literals,
    // so a pointer to one of them kept in the line stays valid after this array is gone.
    std::vector<const char*> values = arguments;
    values.push_back(nullptr);
    Parsed p{};
    // The count comes from arguments, not values, so the closing null is not counted. No program
    // name is put in front: the first element is already an option.
    p.taken = parse_command_line(static_cast<int>(arguments.size()), values.data(), p.line);
    return p;
}

// Comparing as std::string checks the characters, where EXPECT_EQ on two char pointers would
// compare addresses. Null becomes "(none)", so an absent string differs from an empty one.
std::string text(const char* s) {
    return s != nullptr ? s : "(none)";
}

TEST(CommandLine, TakesTheOptionsAloneAndTogether) {
    struct Case {
        std::vector<const char*> arguments;
        int16_t run;
        bool quiet;
        const char* target;
    };
    // --target takes whatever follows as its value, so "--target --quiet" leaves quiet false and
    // the run a dialog. --help wins over --list, and neither the unknown option nor the valueless
    // --target behind it is refused.
    const Case cases[] = {
        {{}, RUN_DIALOG, false, nullptr},
        {{"--target", "out dir"}, RUN_DIALOG, false, "out dir"},
        {{"--target=out"}, RUN_DIALOG, false, "out"},
        {{"--target", "--quiet"}, RUN_DIALOG, false, "--quiet"},
        {{"--quiet"}, RUN_EXTRACT, true, nullptr},
        {{"--quiet", "--target", "C:\\dir"}, RUN_EXTRACT, true, "C:\\dir"},
        {{"--target", "d", "--quiet", "--quiet"}, RUN_EXTRACT, true, "d"},
        {{"--list"}, RUN_LIST, false, nullptr},
        {{"--quiet", "--list"}, RUN_LIST, true, nullptr},
        {{"--test"}, RUN_TEST, false, nullptr},
        {{"--test", "--quiet"}, RUN_TEST, true, nullptr},
        {{"--help"}, RUN_HELP, false, nullptr},
        {{"-h"}, RUN_HELP, false, nullptr},
        {{"--list", "--help", "--bogus"}, RUN_HELP, false, nullptr},
        {{"--help", "--target"}, RUN_HELP, false, nullptr},
        {{"--target", "/?"}, RUN_DIALOG, false, "/?"},
    };
    for (const Case& c : cases) {
        std::string all;
        for (const char* a : c.arguments) {
            all += std::string(a) + " ";
        }
        SCOPED_TRACE(all);
        const Parsed p = parse(c.arguments);
        // A failed ASSERT leaves the whole test, so later rows are not tried.
        ASSERT_TRUE(p.taken) << text(p.line.problem);
        EXPECT_EQ(p.line.run, c.run);
        EXPECT_EQ(p.line.quiet, c.quiet);
        EXPECT_EQ(text(p.line.target), text(c.target));
        EXPECT_EQ(p.line.problem, nullptr);
    }
}

TEST(CommandLine, RefusesWhatItCannotDoAndSaysWhy) {
    struct Case {
        std::vector<const char*> arguments;
        const char* problem;
        const char* argument;
    };
    // With two unknown options the first is named: "--one", not "--two". A stray argument is
    // refused even when --test comes after it, so the verdict depends on the whole line. The
    // twenty-digit thread count exceeds 64 bits and must be refused, not wrapped into range.
    const Case cases[] = {
        {{"--quiet", "--bogus"}, "unknown option", "--bogus"},
        {{"--list", "-q"}, "unknown option", "-q"},
        {{"--quiet", "stray"}, "unexpected argument", "stray"},
        {{"stray", "--test"}, "unexpected argument", "stray"},
        {{"--target"}, "--target needs a directory", nullptr},
        {{"--target="}, "--target needs a directory", nullptr},
        {{"--target", ""}, "--target needs a directory", nullptr},
        {{"--target", "a", "--target=b"}, "--target is given twice", nullptr},
        {{"--list", "--test"}, "--list and --test cannot go together", nullptr},
        {{"--list", "--target", "d"}, "--list writes nothing: it takes no --target", nullptr},
        {{"--test", "--target=d"}, "--test writes nothing: it takes no --target", nullptr},
        {{"--test", "--one", "--two"}, "unknown option", "--one"},
        {{"--quiet", "--threads"}, "--threads needs a number from 1 to 16", nullptr},
        {{"--threads="}, "--threads needs a number from 1 to 16", nullptr},
        {{"--threads", "0"}, "--threads needs a number from 1 to 16, not", "0"},
        {{"--threads", "17"}, "--threads needs a number from 1 to 16, not", "17"},
        {{"--threads=-2"}, "--threads needs a number from 1 to 16, not", "-2"},
        {{"--threads", "4x"}, "--threads needs a number from 1 to 16, not", "4x"},
        {{"--threads", "99999999999999999999"},
         "--threads needs a number from 1 to 16, not",
         "99999999999999999999"},
        {{"--threads", "2", "--threads=3"}, "--threads is given twice", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        const Parsed p = parse(c.arguments);
        EXPECT_FALSE(p.taken);
        // The offending text is expected apart in argument: for "--threads 17" the problem ends in
        // "not" and argument holds "17".
        EXPECT_EQ(text(p.line.problem), c.problem);
        EXPECT_EQ(text(p.line.argument), text(c.argument));
    }
}

TEST(CommandLine, TakesTheNumberOfThreads) {
    struct Case {
        std::vector<const char*> arguments;
        int16_t run;
        int threads;
    };
    // Zero threads stands for no --threads given. 1 and 16 are the accepted ends of the range, and
    // "08" must be read as decimal 8, not as octal.
    const Case cases[] = {
        {{"--quiet"}, RUN_EXTRACT, 0},
        {{"--quiet", "--threads", "1"}, RUN_EXTRACT, 1},
        {{"--threads=16", "--quiet"}, RUN_EXTRACT, 16},
        {{"--threads", "08", "--target", "d"}, RUN_DIALOG, 8},
        {{"--test", "--threads", "3"}, RUN_TEST, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        const Parsed p = parse(c.arguments);
        ASSERT_TRUE(p.taken) << text(p.line.problem);
        EXPECT_EQ(p.line.run, c.run);
        EXPECT_EQ(p.line.threads, c.threads);
    }
}

// Regression: a file dropped on a package, or any other argument that is no option, ended
// the run with the usage on standard error instead of showing the dialog.
TEST(CommandLine, ForTheDialogPassesOverArgumentsThatAreNoOptions) {
    struct Case {
        std::vector<const char*> arguments;
        const char* target;
    };
    // "--bogus" passes here but is refused beside --quiet in the refusal table. Options among
    // strays still count: "stray --target d" yields the target "d".
    const Case cases[] = {
        {{"/home/me/dropped file.txt"}, nullptr},
        {{"C:\\Users\\me\\a.txt", "C:\\Users\\me\\b.txt"}, nullptr},
        {{"--bogus"}, nullptr},
        {{"-q", "stray"}, nullptr},
        {{"stray", "--target", "d"}, "d"},
        // "/?" asks for the usage on Windows only; here it is a path like any other.
        {{"/?"}, nullptr},
    };
    for (const Case& c : cases) {
        // front() needs a row with at least one argument, so an empty list cannot be added to this
        // table.
        SCOPED_TRACE(c.arguments.front());
        const Parsed p = parse(c.arguments);
        ASSERT_TRUE(p.taken) << text(p.line.problem);
        EXPECT_EQ(p.line.run, RUN_DIALOG);
        EXPECT_EQ(text(p.line.target), text(c.target));
    }
}

}  // namespace
