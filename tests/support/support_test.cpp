// support_test.cpp - the support library itself: programs run with what the test hands them,
// fresh directories, and whole files.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Programs = test::TempDirTest;

TEST_F(Programs, HandsTheProgramItsArgumentsInputDirectoryAndEnvironment) {
    // Arguments that a shell, or the C run time's parser on Windows, would split, unquote or
    // expand unless each one reaches the program as it is.
    const std::vector<std::string> args = {
        "plain",          "two words", "",      "it's", "say \"hi\"", "back\\slash\\",
        "\\\"quoted\\\"", "tab\there", "$HOME", "*",    "a\\\\b c",
    };
    // The probe takes "echo" as its mode and prints the arguments after it, so the list under test
    // starts at its third argument.
    std::vector<std::string> argv = {PROBE_PROGRAM, "echo"};
    argv.insert(argv.end(), args.begin(), args.end());
    const test::RunResult r =
        test::run({.argv = argv, .input = "one\ntwo\n", .dir = dir_, .env = {{"PROBE", "set"}}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
    std::vector<std::string> expected;
    // The brackets make the empty argument visible as "[]" and show spaces at either end.
    for (const std::string& arg : args)
        expected.push_back("[" + arg + "]");
    const std::vector<std::string> lines = r.lines();
    // The 11 arguments are followed by the directory, the variable and two lines of input, 15
    // lines in all. It is an ASSERT because the checks below index into the lines.
    ASSERT_EQ(lines.size(), expected.size() + 4) << r.out;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
    const std::string cwd = lines[expected.size()];
    ASSERT_EQ(cwd.substr(0, 4), "cwd=");
    // Compares the directories themselves and not their spelling, since the child may report
    // another path to the same place, for instance with a symbolic link resolved.
    EXPECT_TRUE(fs::equivalent(cwd.substr(4), dir_)) << cwd;
    EXPECT_EQ(lines[expected.size() + 1], "PROBE=set");
    EXPECT_EQ(lines[expected.size() + 2], "one");
    EXPECT_EQ(lines[expected.size() + 3], "two");
    EXPECT_TRUE(r.has_line("two"));
    EXPECT_EQ(r.err, "to stderr\n");
}

// Failures to start are expected as results, not exceptions: run() returns 127 both for a missing
// program and for a missing directory. In the directory case the program would exit with 0, so 127
// proves that it did not run.
TEST_F(Programs, ReportsExitCodesSignalsAndProgramsThatCannotStart) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string dir;
        int exit_code;
        int signal;
    };
    const Case cases[] = {
        {"exit 0", {PROBE_PROGRAM, "exit", "0"}, "", 0, 0},
        {"exit 3", {PROBE_PROGRAM, "exit", "3"}, "", 3, 0},
#ifndef _WIN32
        {"SIGTERM", {PROBE_PROGRAM, "signal", std::to_string(SIGTERM)}, "", 128 + SIGTERM, SIGTERM},
#endif
        {"no such program", {HostPath("missing")}, "", 127, 0},
        {"no such directory", {PROBE_PROGRAM, "exit", "0"}, HostPath("missing"), 127, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = test::run({.argv = c.argv, .dir = c.dir});
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.signal, c.signal);
    }
}

TEST(TempDir, IsFreshEachTimeAndGoesWithEverythingInIt) {
    // Outlives the inner scope, so the path can be checked after both directories have been
    // destroyed.
    std::string kept;
    {
        const test::TempDir first(::testing::TempDir(), "support");
        const test::TempDir second(::testing::TempDir(), "support");
        EXPECT_NE(first.path(), second.path());
        EXPECT_TRUE(fs::is_empty(first.path()));
        // A read-only file one level down makes removal deal with both nested directories and
        // withdrawn permissions.
        test::write_file(first.path() + "/sub/read-only.txt", "x");
        fs::permissions(first.path() + "/sub/read-only.txt", fs::perms::owner_read);
        kept = first.path();
    }
    EXPECT_FALSE(fs::exists(kept));
    // The base was removed with the first directory, and TempDir creates a single level only, so
    // each attempt fails and the constructor throws.
    EXPECT_THROW(test::TempDir(kept + "/none", "support"), std::runtime_error);
}

// The permissions given back before removal once went through links too, to whatever they
// pointed at outside the directory.
TEST(TempDir, RemovalLeavesWhatALinkPointsAtAlone) {
    // Declared outside the inner scope so that the target still exists when its permissions are
    // compared.
    const test::TempDir outside(::testing::TempDir(), "support");
    const std::string target = outside.path() + "/read-only.txt";
    test::write_file(target, "x");
    // With owner write and execute missing, a change made through the link would show as added
    // bits.
    fs::permissions(target, fs::perms::owner_read);
    const fs::perms before = fs::status(target).permissions();
    {
        const test::TempDir inside(::testing::TempDir(), "support");
        std::error_code error;
        // The overload with an error code lets a host that refuses symbolic links skip the test
        // instead of failing it.
        fs::create_symlink(target, inside.path() + "/link", error);
        if (error)
            GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    // The inner directory has been removed by now, link included.
    EXPECT_EQ(fs::status(target).permissions(), before);
}

using Files = test::TempDirTest;

TEST_F(Files, WholeFilesAreWrittenWithTheirDirectoriesAndReadBack) {
    // The length is given because the constructor would otherwise stop at the zero byte: 6
    // characters before it, the zero, and 17 after it make 24.
    const std::string data("bytes \0 and \r\n line ends", 24);
    test::write_file(HostPath("a/b/data.bin"), data);
    EXPECT_EQ(test::read_file(HostPath("a/b/data.bin")), data);
    EXPECT_EQ(test::read_bytes(HostPath("a/b/data.bin")), Bytes(data.begin(), data.end()));
    // Comparing the whole map also shows that nothing else was left behind, such as a temporary
    // file.
    EXPECT_EQ(test::file_tree(dir_), (std::map<std::string, std::string>{{"a/b/data.bin", data}}));
    EXPECT_EQ(test::read_file(HostPath("missing")), "");
    // A regular file stands where a directory is needed, so the directory cannot be created, the
    // open fails and write_file throws.
    EXPECT_THROW(test::write_file(HostPath("a/b/data.bin/below"), "x"), std::runtime_error)
        << "below a file";
}

}  // namespace
