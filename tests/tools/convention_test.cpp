// convention_test.cpp - what every tool does alike: --help, --version, a wrong command line,
// and errors that name the file and give the system's reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/tool_test.h"

namespace {

namespace fs = std::filesystem;

// Runs the command-line tools as separate programs and compares exit code, standard output and
// standard error with one shared form. The first test walks a table of tools, so a tool listed
// there gets the same help, usage and version checks as the others. The second builds a small set
// of files, takes write permission from one directory and then runs commands that must fail on a
// named path. Exit code 2 stands for a wrong command line and 1 for a file that could not be used.
struct Tool {
    const char* name;
    const char* path;
    std::vector<std::string> wrong;  // a wrong command line
};

// Only the help, usage and version test walks this table. File errors have their own list of cases
// further down, so a tool added here gains no check there.
const Tool kTools[] = {
    {"squeeze", SQUEEZE_PATH, {"q", "s.sqz"}},
    {"mksetup", MKSETUP_PATH, {"--no-such-option", "x", "y"}},
    {"mksfx", MKSFX_PATH, {"stub", "zip"}},
    {"wizrun", WIZRUN_PATH, {"one.ini", "two.ini"}},
};

using Convention = tool_test::ToolTest;

// --help gave 2 (squeeze), 1 (mksetup) and "parameters file "--help" does not
// exist" (wizrun); a wrong command line gave 1 from mksetup and wizrun.
TEST_F(Convention, HelpGoesToStandardOutputAndAWrongCommandLineShowsTheUsageOnStandardError) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.name);
        const std::string usage = "usage: " + std::string(tool.name) + " ";
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(help);
            const test::RunResult r = RunProgram(tool.path, {help});
            EXPECT_EQ(r.exit_code, 0);
            // rfind with position 0 can match only at offset 0, so this is a starts-with test: the
            // output of squeeze must begin with "usage: squeeze ", and any text may follow.
            EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
        // A command line without arguments counts as wrong too, and must be answered just like the
        // tool's own wrong one.
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, tool.wrong}) {
            SCOPED_TRACE(args.empty() ? "no arguments" : args.front());
            const test::RunResult r = RunProgram(tool.path, args);
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.out, "");
            // Exactly one non-empty line of complaint, such as "squeeze: ...", must stand directly
            // before the usage text. The tool's name goes into the pattern unescaped, so a name
            // with a character special to regular expressions would need escaping.
            EXPECT_TRUE(std::regex_search(
                r.err, std::regex("^" + std::string(tool.name) + ": [^\n]+\n" + usage)))
                << r.err;
        }
        const test::RunResult version = RunProgram(tool.path, {"--version"});
        EXPECT_EQ(version.exit_code, 0);
        // regex_match must cover the whole output, so one line like "squeeze (varnel_setup) 1.2.3"
        // with its line end passes, and anything before or after it fails.
        EXPECT_TRUE(std::regex_match(
            version.out,
            std::regex(std::string(tool.name) + R"( \(varnel_setup\) \d+\.\d+\.\d+\n)")))
            << version.out;
    }
}

// "cannot write ro/out", "Cannot create file out", "I/O error 5": errors did
// not say why.
TEST_F(Convention, FileErrorsNameTheFileAndTheSystemsReason) {
    // These inputs are complete, so that a command fails only for the path its case is about;
    // mksetup, for one, would otherwise stop at a setup folder without its wizard. No directory
    // "none" is made.
    test::write_file(Dir() / "a.txt", "a");
    test::write_file(Dir() / "setup" / "wizrun.exe", "#!/bin/sh\n");
    test::write_file(Dir() / "setup" / "wizard.ini", "[Languages]\n");
    test::write_file(Dir() / "setup" / "notes.txt", "notes\n");
    fs::create_directories(Dir() / "data");
    fs::create_directories(Dir() / "ro");
    // The expected reason comes from strerror in the test itself, so the comparison follows the
    // host's wording instead of a fixed text.
    struct Case {
        const char* what;
        const char* path;
        std::vector<std::string> args;
        std::string message;
        bool not_as_root;  // the reason is a permission, which root has
    } cases[] = {
        {"squeeze a to a missing directory",
         SQUEEZE_PATH,
         {"a", "none/s.sqz", "a.txt"},
         "squeeze: cannot write none/s.sqz: " + std::string(std::strerror(ENOENT)),
         false},
        {"squeeze l of a missing archive",
         SQUEEZE_PATH,
         {"l", "none.sqz"},
         "squeeze: cannot read none.sqz: " + std::string(std::strerror(ENOENT)),
         false},
        {"squeeze a into a read-only directory",
         SQUEEZE_PATH,
         {"a", "ro/s.sqz", "a.txt"},
         "squeeze: cannot write ro/s.sqz: " + std::string(std::strerror(EACCES)),
         true},
        {"mksetup to a missing directory",
         MKSETUP_PATH,
         {PRIMER_PATH, "setup", "data", "none/package"},
         "mksetup: cannot write none/package: " + std::string(std::strerror(ENOENT)),
         false},
        {"mksetup from a missing data directory",
         MKSETUP_PATH,
         {PRIMER_PATH, "setup", "none", "package"},
         "mksetup: cannot read none: " + std::string(std::strerror(ENOENT)),
         false},
        {"wizrun with a missing parameters file",
         WIZRUN_PATH,
         {"none.ini"},
         "wizrun: cannot read none.ini: " + std::string(std::strerror(ENOENT)),
         false},
    };
    // Without the write bit no entry can be created in ro, which gives EACCES, while the directory
    // can still be listed and entered.
    fs::permissions(Dir() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.not_as_root && ::geteuid() == 0)
            continue;  // root may write into a read-only directory
        const test::RunResult r = RunProgram(c.path, c.args);
        EXPECT_EQ(r.exit_code, 1);
        // Equality rather than a search: a second line, or the usage text after the message, would
        // fail the case.
        EXPECT_EQ(r.err, c.message + "\n");
    }
}

}  // namespace
