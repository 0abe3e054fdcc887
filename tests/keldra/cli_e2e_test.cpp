// cli_e2e_test.cpp - the built stub run by a script: --help, --list, --test, --quiet and
// --target, what each prints and writes, and the exit codes a script relies on.
//
// The package lies in a directory of its own (pkg) and runs from another (cwd), so that
// what lands beside the package and what lands in the current directory can be told apart.
// Its input always holds No answers: a run without a dialog must not read them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/keldra/support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip.h"

namespace {

namespace fs = std::filesystem;

// Answers that would stop the run if anything asked.
constexpr const char* NO_ANSWERS = "n\nn\nn\nn\n";

class Scripted : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        fs::create_directory(HostPath("pkg"));
        fs::create_directory(HostPath("cwd"));
    }

    std::string package() const { return HostPath("pkg/package"); }

    // Binds zip to the stub as pkg/package and runs it from cwd with args.
    test::RunResult run(const std::string& zip, const std::vector<std::string>& args) {
        make_package(package(), zip);
        return run_again(args);
    }
    test::RunResult run_again(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {package()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, NO_ANSWERS, HostPath("cwd"));
    }

    // Every entry below dir (a directory of the test's) but the package, relative,
    // directories with a trailing "/".
    std::vector<std::string> tree(const std::string& dir) const {
        std::vector<std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(HostPath(dir))) {
            const std::string rel = fs::relative(e.path(), HostPath(dir)).string();
            if (rel != "package") {
                entries.push_back(rel + (e.is_directory() ? "/" : ""));
            }
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // Makes src/ with a few files and zips it with zip into src.zip; returns the archive.
    std::string zip_of_files() {
        const test::RunResult r =
            test::run({.argv = {"/bin/sh", "-c",
                                "mkdir -p src/docs/deep && echo top > src/top.txt && "
                                "seq 1 20000 > src/docs/deep/numbers.txt && "
                                "head -c 50000 /dev/urandom > 'src/docs/random data.bin' && "
                                "cd src && zip -qr ../src.zip ."},
                       .dir = dir_});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return test::read_file(HostPath("src.zip"));
    }

    // Expects the files of src/ below dir, byte for byte.
    void expect_files_of_src(const std::string& dir) const {
        for (const char* file : {"top.txt", "docs/deep/numbers.txt", "docs/random data.bin"}) {
            SCOPED_TRACE(file);
            EXPECT_EQ(test::read_file(HostPath(dir + "/" + file)),
                      test::read_file(HostPath(std::string("src/") + file)));
        }
    }
};

// The archive with one byte of a member's compressed data changed.
std::string damaged(std::string zip, const std::string& member) {
    const std::size_t name = zip.find(member);
    EXPECT_NE(name, std::string::npos);
    zip[name + member.size() + 500] ^= 0x55;
    return zip;
}

// A member of an archive made byte by byte, stored, of 2003-04-15 12:34:56.
test::ZipMember stored(const std::string& name, const std::string& data, uint16_t flags = 0) {
    return {.name = name, .data = data, .flags = flags};
}

TEST_F(Scripted, HelpShowsTheOptionsAndTheExitCodes) {
    const test::RunResult r = run(test::make_zip({stored("a.txt", "a")}), {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.lines().empty());
    EXPECT_EQ(r.lines()[0], "usage: package [--quiet] [--target DIR] [--threads N]");
    EXPECT_EQ(r.lines()[1], "       package --list | --test [--quiet] | --help | --version");
    for (const char* option : {"  --list ", "  --test ", "  --target DIR ", "  --quiet ",
                               "  --threads N ", "  --help ", "  --version ", "Exit code 0 "}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    // Every line fits 79 columns, also with the longest name a package shows (19 characters).
    for (const std::string& line : r.lines()) {
        const bool named =
            line.rfind("usage: package ", 0) == 0 || line.rfind("       package ", 0) == 0;
        const std::size_t longer = named ? 19 - 7 : 0;
        EXPECT_LE(line.size() + longer, 79u) << line;
    }
}

TEST_F(Scripted, VersionShowsTheStubsVersionAndDoesNothingElse) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"--quiet", "--version"}, {"--version", "--target", "x"}}) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const test::RunResult r = run(test::make_zip({stored("a.txt", "a")}), args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "keldra (" VARNEL_PROJECT ") " VARNEL_VERSION "\n");
        EXPECT_TRUE(tree("cwd").empty());
        EXPECT_TRUE(tree("pkg").empty());
    }
    // --help goes first.
    const test::RunResult r = run(test::make_zip({stored("a.txt", "a")}), {"--version", "-h"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
    EXPECT_TRUE(tree("cwd").empty());
    EXPECT_TRUE(tree("pkg").empty());
}

// A listing decodes nothing: the deflated member's data is never looked at.
TEST_F(Scripted, ListShowsEachMemberAndTheTotalsAndWritesNothing) {
    const std::string three = test::make_zip({stored("a.txt", "hello"),
                                              stored("dir/", ""),
                                              {.name = "dir/zeros.bin",
                                               .data = std::string(10000, '\0'),
                                               .method = 8,
                                               .dos_time = 23 << 11 | 59 << 5 | 29,
                                               .dos_date = (2024 - 1980) << 9 | 12 << 5 | 31,
                                               .payload = std::string(20, '\x03')},
                                              stored("locked.txt", "x", 1),
                                              stored("bad\x1b[2Jname", "!")});
    // The same archive with an end record that lists one member more than it holds.
    std::string one_more = three;
    one_more[one_more.size() - 12] += 1;
    one_more[one_more.size() - 14] += 1;
    const std::string header = "        Size       Packed  Date and time        Encrypted  Name";
    const std::vector<std::string> members = {
        header,
        "           5            5  2003-04-15 12:34:56             a.txt",
        "           0            0  2003-04-15 12:34:56             dir/",
        "       10000           20  2024-12-31 23:59:58             dir/zeros.bin",
        "           1            1  2003-04-15 12:34:56  yes        locked.txt",
        "           1            1  2003-04-15 12:34:56             bad?[2Jname",
        "       10007           27  100% saved, 5 members",
    };
    struct Case {
        const char* what;
        std::string zip;
        int exit_code;
        std::vector<std::string> lines;
        std::string err;
    };
    const Case cases[] = {
        {"an archive", three, 0, members, ""},
        {"members missing", one_more, 2, members,
         "package: the archive lists 6 members, 5 found\n"},
        {"nothing bound", "", 3, {"Not A Bound Zip File"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = run(c.zip, {"--list"});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.lines(), c.lines);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(tree("cwd").empty());
        EXPECT_TRUE(tree("pkg").empty());
    }
}

// On a terminal a pass shows one status line, redrawn in place and cleared before the lines
// behind it: --test, and the run with the terminal's dialog. Not with --quiet, and never
// into a pipe (what the other tests read).
TEST_F(Scripted, AStatusLineOnATerminalOnlyAndClearedBeforeTheLinesBehindIt) {
    make_package(package(), zip_of_files());
    struct Case {
        const char* what;
        std::string args;
        std::string input;
        bool shown;
        const char* last_line;
    };
    const Case cases[] = {
        {"--test", "--test", "", true, "3 members tested, no errors"},
        {"the dialog", "", "\n", true, "package: Extraction Complete 3 files processed"},
        {"--test --quiet", "--test --quiet", "", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(HostPath("cwd"));
        fs::create_directory(HostPath("cwd"));
        // script runs the package on a terminal of its own and copies what it shows.
        const test::RunResult r =
            test::run({.argv = {"/usr/bin/script", "-qec", package() + " " + c.args, "/dev/null"},
                       .input = c.input,
                       .dir = HostPath("cwd")});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const std::size_t status = r.out.find("\r\x1b[K");
        EXPECT_EQ(status != std::string::npos, c.shown) << r.out;
        if (!c.shown) {
            continue;
        }
        EXPECT_NE(r.out.find("%  0 bytes of ", status), std::string::npos) << r.out;
        const std::size_t last = r.out.rfind(c.last_line);
        ASSERT_NE(last, std::string::npos) << r.out;
        EXPECT_LT(r.out.rfind("\r\x1b[K"), last) << "cleared before the last line";
        EXPECT_EQ(r.out.find("\r\x1b[K", last), std::string::npos) << r.out;
    }
}

TEST_F(Scripted, TestChecksEveryMemberWritesNothingAndNamesTheFirstThatFails) {
    const std::string zip = zip_of_files();
    test::RunResult r = run(zip, {"--test"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* line : {"  ok top.txt", "  ok docs/deep/numbers.txt",
                             "  ok docs/random data.bin", "3 members tested, no errors"}) {
        EXPECT_TRUE(r.has_line(line)) << line << "\n" << r.out;
    }
    r = run_again({"--test", "--quiet"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");

    r = run(damaged(zip, "docs/deep/numbers.txt"), {"--test"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "package: Data integrity error -- run stopped\n"
              "package: docs/deep/numbers.txt\n");
    EXPECT_FALSE(r.has_line("  ok docs/deep/numbers.txt")) << r.out;
    EXPECT_TRUE(tree("cwd").empty());
    EXPECT_TRUE(tree("pkg").empty());
}

TEST_F(Scripted, TestLeavesOutWhatItCannotDecodeAndSaysSo) {
    const test::RunResult r =
        run(test::make_zip({stored("secret.txt", "s", 1),
                            stored("plain.txt", "p"),
                            {.name = "tokens.dat", .method = 7, .payload = "tok"}}),
            {"--test"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "package: secret.txt: encrypted, not tested\n"
              "package: tokens.dat: its compression method is not supported, not tested\n");
    EXPECT_EQ(r.lines(),
              (std::vector<std::string>{"  ok plain.txt", "1 member tested, 2 left out"}));
}

// The reasons of the lines on standard error that end with suffix, without it.
std::vector<std::string> reasons(const std::string& err, const std::string& suffix) {
    std::vector<std::string> found;
    std::size_t at = 0;
    for (std::size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = err.substr(at, end - at);
        if (line.size() > suffix.size() && line.ends_with(suffix)) {
            found.push_back(line.substr(0, line.size() - suffix.size()));
        }
    }
    return found;
}

// Regression: --test and the extraction had each their own rules for what they leave out,
// and an encrypted member whose local header named it otherwise than the central directory
// was "encrypted" to the one and of "different names" to the other.
TEST_F(Scripted, TestAndQuietLeaveOutTheSameMembersForTheSameReasons) {
    const std::string zip = test::make_zip(
        {{.name = "secret.txt",
          .data = "s",
          .flags = 1,
          .extra = test::unicode_path_field("secret.txt", "other.txt"),
          .central_extra = ""},
         {.name = "renamed.txt",
          .data = "r",
          .extra = test::unicode_path_field("renamed.txt", "elsewhere.txt"),
          .central_extra = ""},
         {.name = "tokens.dat", .method = 7, .payload = "tok"},
         {.name = "streamed.txt", .data = "four", .flags = 8, .packed_size = 0, .size = 0},
         stored("plain.txt", "p")});
    const test::RunResult tested = run(zip, {"--test"});
    EXPECT_EQ(tested.exit_code, 2);
    const test::RunResult extracted = run_again({"--quiet", "--target", "out"});
    EXPECT_EQ(extracted.exit_code, 2);
    EXPECT_EQ(reasons(tested.err, ", not tested"),
              (std::vector<std::string>{
                  "package: other.txt: encrypted",
                  "package: elsewhere.txt: its local header and the central directory give it "
                  "different names",
                  "package: tokens.dat: its compression method is not supported",
                  "package: streamed.txt: its sizes are not in its local header"}))
        << tested.err;
    EXPECT_EQ(reasons(extracted.err, ", left out"), reasons(tested.err, ", not tested"))
        << extracted.err;
    EXPECT_EQ(test::read_file(HostPath("cwd/out/plain.txt")), "p");
}

TEST_F(Scripted, QuietExtractsIntoTheTargetMadeWithItsParents) {
    const std::string zip = zip_of_files();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string lands_in;  // relative to the test's directory
    };
    const Case cases[] = {
        {"relative to the current directory",
         {"--quiet", "--target", "new dir/sub"},
         "cwd/new dir/sub"},
        {"absolute, options the other way round",
         {"--target=" + HostPath("abs/x/y"), "--quiet"},
         "abs/x/y"},
        {"beside the package", {"--quiet"}, "pkg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = run(zip, c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        expect_files_of_src(c.lands_in);
    }
    EXPECT_EQ(tree("cwd"), (std::vector<std::string>{
                               "new dir/", "new dir/sub/", "new dir/sub/docs/",
                               "new dir/sub/docs/deep/", "new dir/sub/docs/deep/numbers.txt",
                               "new dir/sub/docs/random data.bin", "new dir/sub/top.txt"}));
}

TEST_F(Scripted, QuietAsksNothingAndSaysWhatItLeftOut) {
    const test::RunResult r =
        run(test::make_zip({stored("secret.txt", "s", 1),
                            stored("plain.txt", "p"),
                            {.name = "tokens.dat", .method = 7, .payload = "tok"}}),
            {"--quiet", "--target", "out"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "package: secret.txt: encrypted, left out\n"
              "package: tokens.dat: its compression method is not supported, left out\n"
              "package: Extraction Complete 2 files processed\n");
    EXPECT_EQ(test::read_file(HostPath("cwd/out/plain.txt")), "p");
    EXPECT_FALSE(fs::exists(HostPath("cwd/out/secret.txt")));
}

TEST_F(Scripted, QuietStopsAtAnErrorAndNamesWhatItConcerns) {
    const std::string zip = zip_of_files();
    test::RunResult r = run(damaged(zip, "docs/deep/numbers.txt"), {"--quiet", "--target", "o"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "package: Data integrity error -- run stopped\n"
              "package: docs/deep/numbers.txt\n");
    // /proc takes no new directory, not even from root; the reason is the system's own.
    const int made = ::mkdir("/proc/keldra", 0777) == 0 ? 0 : errno;
    ASSERT_NE(made, 0);
    r = run(zip, {"--quiet", "--target", "/proc/keldra/target"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "package: Output directory not available\n"
              "package: /proc/keldra/target: " +
                  std::string(std::strerror(made)) + "\n");
}

// The dialog opens in the target, made before it is shown; the end of input presses OK.
TEST_F(Scripted, TargetWithoutQuietShowsTheDialogThere) {
    make_package(package(), zip_of_files());
    const test::RunResult r = run_program({package(), "--target", "chosen"}, "", HostPath("cwd"));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(r.has_line("Target Directory: chosen")) << r.out;
    EXPECT_TRUE(r.has_line("package: Extraction Complete 3 files processed")) << r.out;
    expect_files_of_src("cwd/chosen");
}

// Regression: --target with the dialog made its directory before the dialog was shown, so
// that Cancel left an empty tree behind.
TEST_F(Scripted, TargetWithTheDialogIsMadeOnlyWhenOkIsChosen) {
    make_package(package(), zip_of_files());
    // Shown as it was given, and taken from the directory the package was started in.
    test::RunResult r =
        run_program({package(), "--target", "new/deeper"}, "cancel\nyes\n", HostPath("cwd"));
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(r.has_line("Target Directory: new/deeper")) << r.out;
    EXPECT_TRUE(r.has_line("package: Stopped at your request")) << r.out;
    EXPECT_TRUE(tree("cwd").empty());
    // Moving in the directory list chooses another target: the one named is not made.
    fs::create_directory(HostPath("cwd/other"));
    r = run_program({package(), "--target", "new/deeper"}, "cd other\n", HostPath("cwd"));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(fs::exists(HostPath("cwd/new")));
    expect_files_of_src("cwd/other");
    r = run_program({package(), "--target", "new/deeper"}, "", HostPath("cwd"));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    expect_files_of_src("cwd/new/deeper");
}

// Regression: a package started with a file dropped on it printed its usage and ended with
// exit code 2 instead of showing its dialog.
TEST_F(Scripted, ArgumentsThatAreNoOptionsStillShowTheDialog) {
    make_package(package(), test::make_zip({stored("a.txt", "a")}));
    const test::RunResult r =
        run_program({package(), HostPath("dropped.txt"), "--bogus"}, "", HostPath("cwd"));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.has_line("Target Directory: " + fs::canonical(HostPath("pkg")).string()))
        << r.out;
    EXPECT_TRUE(r.has_line("package: Extraction Complete 1 files processed")) << r.out;
    EXPECT_EQ(test::read_file(HostPath("pkg/a.txt")), "a");
}

TEST_F(Scripted, RefusesAWrongCommandLineWithTheUsageAndDoesNothing) {
    const std::vector<std::string> cases[] = {
        {"--quiet", "--bogus"},
        {"--list", "stray"},
        {"--target"},
        {"--quiet", "--target="},
        {"--list", "--test"},
        {"--list", "--target", "out"},
        {"--quiet", "--target", "a", "--target", "b"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.front());
        const test::RunResult r = run(test::make_zip({stored("a.txt", "a")}), args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("package: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nusage: package [--quiet] [--target DIR] [--threads N]\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(tree("cwd").empty());
        EXPECT_TRUE(tree("pkg").empty());
    }
}

}  // namespace
