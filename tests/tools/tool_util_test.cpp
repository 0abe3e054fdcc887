// tool_util_test.cpp - the tools' shared main, messages, version and file helpers.
#include "tools/tool_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_test.h"

namespace {

namespace fs = std::filesystem;

// Runs tool::Main as the tool "demo" with args behind the program path,
// catching what it prints.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};
// The run is a plain function pointer, so the lambdas the cases pass may capture nothing. The
// arguments come by value because argv needs writable strings that outlive the call to Main.
Outcome RunMain(std::vector<std::string> args, int (*run)(int, char**),
                tool::UsageFunction usage = nullptr) {
    // Goes in before argv is built: inserting moves the strings, and pointers taken earlier could
    // dangle. It also counts in argc, so {"x"} reaches the run as argc 2.
    args.insert(args.begin(), "/some/path/demo");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // argv ends in a null pointer as it does for a real main; argc is taken from args and so
    // leaves it out.
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = tool::Main("demo", static_cast<int>(args.size()), argv.data(), run, usage);
    // Fetching the text also ends the capture. Both streams must be fetched on each call, since
    // GoogleTest allows one capture of a stream at a time and the next RunMain starts new ones.
    const std::string err = ::testing::internal::GetCapturedStderr();
    return {status, ::testing::internal::GetCapturedStdout(), err};
}

// Each case is run without a usage function. The runs return values that Main would not produce by
// itself, such as 9, so the status shows whether the run was called or Main answered in its place.
TEST(ToolMain, RunsTheToolReportsWhatEndsItAndAnswersVersion) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int (*run)(int, char**);
        int status;
        // Matched against the whole output, so an empty expression demands that nothing was
        // printed.
        std::string out;  // a regular expression
        std::string err;
    } cases[] = {
        {"the run's own exit code", {"x"}, [](int argc, char**) { return argc + 40; }, 42, "", ""},
        {"an error that ends the run",
         {},
         [](int, char**) -> int { throw std::runtime_error("cannot read in.zip"); },
         1,
         "",
         "demo: cannot read in.zip\n"},
        {"--version alone",
         {"--version"},
         [](int, char**) { return 9; },
         0,
         R"(demo \(varnel_setup\) \d+\.\d+\.\d+\n)",
         ""},
        {"--version with more is the tool's",
         {"--version", "x"},
         [](int, char**) { return 9; },
         9,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = RunMain(c.args, c.run);
        EXPECT_EQ(o.status, c.status);
        EXPECT_TRUE(std::regex_match(o.out, std::regex(c.out))) << o.out;
        EXPECT_EQ(o.err, c.err);
    }
    // The name given to Main stays set after it has returned; the message functions tested below
    // rely on that.
    EXPECT_STREQ(tool::ProgramName(), "demo");
}

// Writes to the stream it is handed, because the same text is expected on standard output for
// --help and on standard error for a usage error.
void DemoUsage(std::FILE* out) {
    std::fputs("usage: demo FILE\n", out);
}

// With a usage function given, --help or -h as the sole argument is answered with status 0 and the
// run's 9 never appears. A UsageError gives status 2, with a reason line only if it carries a
// reason, while running out of memory is an ordinary failure with status 1.
TEST(ToolMain, AnswersHelpAndShowsTheUsageForAWrongCommandLine) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int (*run)(int, char**);
        int status;
        // Compared literally here, unlike the expressions of the test above.
        std::string out;
        std::string err;
    } cases[] = {
        {"--help", {"--help"}, [](int, char**) { return 9; }, 0, "usage: demo FILE\n", ""},
        {"-h", {"-h"}, [](int, char**) { return 9; }, 0, "usage: demo FILE\n", ""},
        {"--help with more is the tool's",
         {"--help", "x"},
         [](int, char**) { return 9; },
         9,
         "",
         ""},
        {"a usage error",
         {},
         [](int, char**) -> int { throw tool::UsageError{"no FILE given"}; },
         2,
         "",
         "demo: no FILE given\nusage: demo FILE\n"},
        {"a usage error without a reason",
         {},
         [](int, char**) -> int { throw tool::UsageError{}; },
         2,
         "",
         "usage: demo FILE\n"},
        {"running out of memory",
         {},
         [](int, char**) -> int { throw std::bad_alloc(); },
         1,
         "",
         "demo: out of memory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = RunMain(c.args, c.run, DemoUsage);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(ToolMessages, PutTheNameTheTextAndTheReasonOnStandardError) {
    // Sets the program name the messages begin with, so that this test also passes when run alone.
    // It has to come before the capture below, as RunMain captures standard error itself.
    RunMain({}, [](int, char**) { return 0; });
    ::testing::internal::CaptureStderr();
    tool::Msg("1 member refused");
    tool::MsgErrno("cannot read in.zip", ENOENT);
    tool::MsgError("cannot write out", std::make_error_code(std::errc::permission_denied));
    // The reasons are asked of the library and not spelled out, since their wording depends on the
    // platform.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "demo: 1 member refused\n"
              "demo: cannot read in.zip: " +
                  std::string(std::strerror(ENOENT)) + "\n" + "demo: cannot write out: " +
                  std::make_error_code(std::errc::permission_denied).message() + "\n");
}

TEST(LastSystemError, IsTheErrorOfTheFailedCall) {
    std::ifstream missing("/nonexistent/tool-util-test");
    ASSERT_FALSE(missing);
    // Error codes are equal only if their categories are too, so ENOENT in the generic category
    // would not pass.
    EXPECT_EQ(tool::LastSystemError(), std::error_code(ENOENT, std::system_category()));
}

using ToolFile = test::TempDirTest;

TEST_F(ToolFile, ReadsAndWritesAndNamesTheFileAndTheReasonOfEveryFailure) {
    const std::string path = (fs::path(dir_) / "file.bin").string();
    {
        // A file opened with kCreate can be read back as well as written, which the steps below
        // depend on.
        tool::TFile out(path, tool::TFile::Mode::kCreate);
        out.WriteBuffer("abcdef", 6);
        // Cuts "abcdef" to "abcd" and brings the position back from 6 to 4. The next two bytes
        // therefore land directly behind the "d", with no gap, and make "abcdXY".
        out.SetSize(4);
        EXPECT_EQ(out.Position(), 4);
        out.WriteBuffer("XY", 2);
        out.Seek(0, soFromBeginning);
        char back[6] = {};
        EXPECT_EQ(out.Read(back, 6), 6);
        EXPECT_EQ(std::string(back, 6), "abcdXY");
        out.Close();
    }
    tool::TFile in(path, tool::TFile::Mode::kRead);
    EXPECT_EQ(in.Size(), 6);
    char all[8] = {};
    EXPECT_EQ(in.Read(all, 8), 6) << "fewer at the end of the file";

    // The directory "none" does not exist, so creating fails with the same ENOENT as reading; only
    // the verb in the message differs.
    const std::string missing = (fs::path(dir_) / "none" / "file").string();
    const std::string no_such = std::strerror(ENOENT);
    const std::pair<tool::TFile::Mode, std::string> cases[] = {
        {tool::TFile::Mode::kRead, "cannot read " + missing + ": " + no_such},
        {tool::TFile::Mode::kCreate, "cannot write " + missing + ": " + no_such},
        {tool::TFile::Mode::kReplace, "cannot write " + missing + ": " + no_such},
    };
    for (const auto& [mode, message] : cases) {
        SCOPED_TRACE(message);
        // ADD_FAILURE records the failure without throwing, so the handler sees only what the
        // constructor threw.
        try {
            tool::TFile file(missing, mode);
            ADD_FAILURE() << "opened";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    // Linux lets a directory be opened for reading, so a successful open is not enough: the
    // constructor itself must fail with EISDIR.
    try {
        tool::TFile file(dir_, tool::TFile::Mode::kRead);
        ADD_FAILURE() << "a directory opened";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "cannot read " + dir_ + ": " + std::strerror(EISDIR));
    }
}

// The reason was asked afterwards by creating the file by its path again, which went through a
// link put in the way meanwhile; the component's own attempt now keeps it.
TEST_F(ToolFile, ReportingSqueezerKeepsWhyAFileWasNotCreated) {
    // Sets up two of the three obstacles: a directory under a member's name and a link to a
    // directory outside. The third is "none", which is simply not there and which expansion is not
    // expected to make.
    const fs::path dir = fs::path(dir_) / "out";
    fs::create_directories(dir / "blocked");
    fs::create_directories(fs::path(dir_) / "outside");
    fs::create_directory_symlink(fs::path(dir_) / "outside", dir / "ln");
    tool_test::MakeArchive(
        fs::path(dir_) / "a.sqz",
        {{"blocked", "1"}, {"none\\f.txt", "2"}, {"ln\\f.txt", "3"}, {"fine.txt", "4"}});
    tool::TReportingSqueezer sq;
    sq.SetTargetPath(dir.string());
    sq.ExpandArchiveFile((fs::path(dir_) / "a.sqz").string(), nullptr);
    // Read back instead of reusing dir, because the reasons are looked up by the target path with
    // the member's name, backslashes included, appended directly.
    const std::string target = sq.TargetPath();
    EXPECT_EQ(sq.CreateFailure(target + "blocked"),
              std::make_error_code(std::errc::is_a_directory).message());
    EXPECT_EQ(sq.CreateFailure(target + "none\\f.txt"),
              std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(sq.CreateFailure(target + "ln\\f.txt"),
              target + "ln is a symbolic link or junction, and nothing is written through one");
    // An empty string means that no failure was kept for the file.
    EXPECT_EQ(sq.CreateFailure(target + "fine.txt"), "");
    EXPECT_TRUE(fs::is_empty(fs::path(dir_) / "outside"));
    EXPECT_TRUE(fs::is_directory(dir / "blocked")) << "what is there stays";
}

TEST_F(ToolFile, CreateParentDirectoriesNamesTheOneItCouldNotMake) {
    std::string failed;
    const std::string target = dir_ + "/";
    // The result is true on failure, so false here means that a and a/b were made. The last
    // component is taken as the file's name.
    EXPECT_FALSE(tool::CreateParentDirectories(target, target + "a/b/c.txt", failed));
    EXPECT_TRUE(fs::is_directory(fs::path(dir_) / "a" / "b"));
    // The parent is the target itself, so there is nothing to make and that counts as success.
    EXPECT_FALSE(tool::CreateParentDirectories(target, target + "top.txt", failed));
    std::ofstream(fs::path(dir_) / "file") << "x";
    // A backslash separates directories too. The regular file "file" stands where a directory is
    // needed, so it is the one named, not the "d" below it.
    EXPECT_TRUE(tool::CreateParentDirectories(target, target + "file\\d\\e", failed));
    EXPECT_EQ(failed, (fs::path(dir_) / "file").string());
    EXPECT_EQ(tool::HostPath("out\\sub\\f.txt"), "out/sub/f.txt");
    EXPECT_EQ(
        tool::FileError("write", "ro/out", std::make_error_code(std::errc::permission_denied))
            .Message(),
        "cannot write ro/out: " + std::make_error_code(std::errc::permission_denied).message());
}

// The directories were made by their paths, so that one below a link went wherever it points.
TEST_F(ToolFile, CreateParentDirectoriesMakesNothingBehindALink) {
    const fs::path outside = fs::path(dir_) / "outside";
    fs::create_directories(outside);
    fs::create_directories(fs::path(dir_) / "out" / "a");
    fs::create_directory_symlink(outside, fs::path(dir_) / "out" / "a" / "ln");
    const std::string target = dir_ + "/out/";
    std::string failed;
    // Making "made" would follow ln and create it in outside. The call has to stop at the link and
    // name it, although the link does lead to a directory.
    EXPECT_TRUE(tool::CreateParentDirectories(target, target + "a/ln/made/f.txt", failed));
    EXPECT_EQ(failed, (fs::path(dir_) / "out" / "a" / "ln").string());
    EXPECT_TRUE(fs::is_empty(outside));
}

// The names in dir, sorted.
std::vector<std::string> NamesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // A directory is iterated in no specified order; sorting lets the result be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A kReplace file takes the place of what stands under its name only when committed; until
// then, and when it is given up, that stays as it was, and nothing else is left beside it.
TEST_F(ToolFile, AReplacingFileTakesThePlaceOfTheOldOneOnlyWhenCommitted) {
    const fs::path out = fs::path(dir_) / "out";
    // A second hard link to the old file tells replacing from overwriting: writing in place would
    // change the contents seen through both names, while putting a new file under "out" leaves
    // this one as it was.
    const fs::path other = fs::path(dir_) / "other";
    const std::string old_data = "the old file";
    test::write_file(out.string(), old_data);
    fs::create_hard_link(out, other);
    {
        tool::TFile file(out.string(), tool::TFile::Mode::kReplace);
        file.WriteBuffer("new", 3);
        EXPECT_EQ(test::read_file(out.string()), old_data) << "written, not committed";
        // The three are "other", "out" and the uncommitted file, whose name is left open.
        EXPECT_EQ(NamesIn(dir_).size(), 3u) << "the new file lies beside it";
    }
    EXPECT_EQ(test::read_file(out.string()), old_data) << "given up";
    EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"other", "out"}));
    // The exception destroys the file during unwinding, without a Commit, and must leave the
    // directory just as the plain end of scope above did.
    try {
        tool::TFile file(out.string(), tool::TFile::Mode::kReplace);
        file.WriteBuffer("new", 3);
        throw std::runtime_error("the run fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(test::read_file(out.string()), old_data) << "left by an exception";
    EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"other", "out"}));

    tool::TFile file(out.string(), tool::TFile::Mode::kReplace);
    file.WriteBuffer("new data", 8);
    // The checks below run while the object is still alive, so the commit itself must put the file
    // in place, not the destructor. The argument decides about execute permission: true sets it,
    // even for others, and false leaves it off.
    file.Commit(true);
    EXPECT_EQ(test::read_file(out.string()), "new data");
    EXPECT_EQ(test::read_file(other.string()), old_data) << "a hard link keeps the old file";
    EXPECT_EQ(NamesIn(dir_), (std::vector<std::string>{"other", "out"}));
    EXPECT_NE(fs::status(out).permissions() & fs::perms::others_exec, fs::perms::none);

    // A file made new, where none was, without execute permission.
    const fs::path fresh = fs::path(dir_) / "fresh";
    tool::TFile made(fresh.string(), tool::TFile::Mode::kReplace);
    made.Commit(false);
    EXPECT_EQ(test::read_file(fresh.string()), "");
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// "b" has the same contents as "a" but is a separate file, so comparing contents would give the
// wrong answer. A missing file counts as different and raises no error.
TEST_F(ToolFile, SameFileSeesThroughLinksAndHardLinks) {
    const fs::path a = fs::path(dir_) / "a";
    test::write_file(a.string(), "a");
    test::write_file((fs::path(dir_) / "b").string(), "a");
    fs::create_symlink(a, fs::path(dir_) / "link");
    fs::create_hard_link(a, fs::path(dir_) / "hard");
    struct Case {
        const char* other;
        bool same;
    } cases[] = {{"a", true}, {"link", true}, {"hard", true}, {"b", false}, {"missing", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other);
        EXPECT_EQ(tool::SameFile(a.string(), (fs::path(dir_) / c.other).string()), c.same);
    }
}

using MakeExecutable = test::TempDirTest;

TEST_F(MakeExecutable, GivesEveryoneExecutePermission) {
    const fs::path file = fs::path(dir_) / "package";
    std::ofstream(file) << "x";
    // Starts with no execute bit at all, so that those found afterwards can only come from the
    // call.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    // The result tests false on success and true on failure, as for the missing file at the end.
    EXPECT_FALSE(tool::MakeExecutable(file.string()));
    const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    EXPECT_EQ(fs::status(file).permissions() & exec, exec);
    // The permission the file already had must survive: the execute bits are added, not put in
    // place of the others.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::owner_write);
    EXPECT_TRUE(tool::MakeExecutable((fs::path(dir_) / "missing").string()));
}

}  // namespace
