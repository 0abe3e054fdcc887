// convention_test.cpp - what every tool does alike: --help, --version, a wrong command line,
// errors that name the file and give the system's reason, and names shown without the
// control characters that would steer a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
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

// Regression: keldra's help had lines of 81 to 87 columns, and mksfx's one of 85, which an
// 80-column console wraps mid-word.
TEST_F(Convention, EveryProgramsHelpFits79Columns) {
    std::vector<std::pair<std::string, std::string>> programs = {{"keldra", KELDRA_PATH}};
    for (const Tool& tool : kTools)
        programs.emplace_back(tool.name, tool.path);
    for (const auto& [name, path] : programs) {
        SCOPED_TRACE(name);
        const test::RunResult r = RunProgram(path, {"--help"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_NE(r.out, "");
        std::size_t start = 0;
        for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 79u) << r.out.substr(start, end - start);
        EXPECT_EQ(start, r.out.size()) << "the help does not end with a whole line";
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

// A member name that sets the terminal window's title and clears the screen, and one that
// does the same with the C1 control CSI (U+009B, the bytes C2 9B): wizrun printed names as
// they were stored, and squeeze, mksfx and the packages' --list passed the C1 control.
const std::string kSteering = "\x1b]0;TITLE\x07\x1b[2J.txt";
const std::string kSteeringShown = "?]0;TITLE??[2J.txt";
const std::string kCsi =
    "\xC2\x9B"
    "2J.txt";
const std::string kCsiShown = "?2J.txt";

TEST_F(Convention, EveryProgramShowsNamesWithoutTheControlCharactersThatSteerATerminal) {
    tool_test::MakeArchive(Dir() / "names.sqz", {{kSteering, "1"}, {kCsi, "2"}});
    const auto size = std::to_string(fs::file_size(Dir() / "names.sqz"));
    test::write_file(Dir() / "notes.txt", "read me");
    test::write_file(Dir() / "setup.tmp", "");
    test::write_file(Dir() / "params.ini", "[Params]\nStart=0\nSize=" + size +
                                               "\nSource=names.sqz\nReadMe=notes.txt\n"
                                               "Temp=setup.tmp\n");
    // A ZIP of the two names for a package, and one whose members use a method the stub
    // cannot extract, which mksfx refuses, naming them.
    const test::RunResult zipped = test::run(
        {.argv = {"/usr/bin/env", "python3", "-c",
                  "import sys, zipfile\n"
                  "names = [b'\\x1b]0;TITLE\\x07\\x1b[2J.txt'.decode(), '\\u009b2J.txt']\n"
                  "for path, method in (('names.zip', zipfile.ZIP_DEFLATED),\n"
                  "                     ('bzip2.zip', zipfile.ZIP_BZIP2)):\n"
                  "    with zipfile.ZipFile(path, 'w', method) as z:\n"
                  "        for name in names:\n"
                  "            z.writestr(name, 'data')\n"},
         .dir = Dir().string()});
    ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
    ASSERT_EQ(RunProgram(MKSFX_PATH, {KELDRA_PATH, "names.zip", "package"}).exit_code, 0);
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
    } cases[] = {
        {"squeeze l", SQUEEZE_PATH, {"l", "names.sqz"}, {}},
        {"squeeze t", SQUEEZE_PATH, {"t", "names.sqz"}, {}},
        {"squeeze x", SQUEEZE_PATH, {"x", "names.sqz", "-d", "out"}, {}},
        {"squeeze x of a name that is missing",
         SQUEEZE_PATH,
         {"x", "names.sqz", "-d", "out", kSteering + "x", kCsi + "x"},
         {}},
        {"wizrun", WIZRUN_PATH, {"params.ini"}, {{"WIZRUN_TARGET", "installed"}}},
        {"mksfx", MKSFX_PATH, {KELDRA_PATH, "bzip2.zip", "refused"}, {}},
        {"a package's --list", (Dir() / "package").string(), {"--list"}, {}},
        {"a package's --test", (Dir() / "package").string(), {"--test"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = RunProgram(c.program, c.args, c.env);
        const std::string shown = r.out + r.err;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos) << shown;
        EXPECT_NE(shown.find(kSteeringShown), std::string::npos) << shown;
        EXPECT_NE(shown.find(kCsiShown), std::string::npos) << shown;
    }
}

}  // namespace
