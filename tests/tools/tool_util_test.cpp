// tool_util_test.cpp - the tools' shared main, messages, version and file helpers.
#include "tools/tool_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs tool::Main as the tool "demo" with args behind the program path,
// catching what it prints.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};
Outcome RunMain(std::vector<std::string> args, int (*run)(int, char**)) {
    args.insert(args.begin(), "/some/path/demo");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = tool::Main("demo", static_cast<int>(args.size()), argv.data(), run);
    const std::string err = ::testing::internal::GetCapturedStderr();
    return {status, ::testing::internal::GetCapturedStdout(), err};
}

TEST(ToolMain, RunsTheToolReportsWhatEndsItAndAnswersVersion) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int (*run)(int, char**);
        int status;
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
    EXPECT_STREQ(tool::ProgramName(), "demo");
}

TEST(ToolMessages, PutTheNameTheTextAndTheReasonOnStandardError) {
    RunMain({}, [](int, char**) { return 0; });
    ::testing::internal::CaptureStderr();
    tool::Msg("1 member refused");
    tool::MsgErrno("cannot read in.zip", ENOENT);
    tool::MsgError("cannot write out", std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "demo: 1 member refused\n"
              "demo: cannot read in.zip: " +
                  std::string(std::strerror(ENOENT)) + "\n" + "demo: cannot write out: " +
                  std::make_error_code(std::errc::permission_denied).message() + "\n");
}

TEST(LastSystemError, IsTheErrorOfTheFailedCall) {
    std::ifstream missing("/nonexistent/tool-util-test");
    ASSERT_FALSE(missing);
    EXPECT_EQ(tool::LastSystemError(), std::error_code(ENOENT, std::system_category()));
}

using MakeExecutable = test::TempDirTest;

TEST_F(MakeExecutable, GivesEveryoneExecutePermission) {
    const fs::path file = fs::path(dir_) / "package";
    std::ofstream(file) << "x";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(tool::MakeExecutable(file.string()));
    const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    EXPECT_EQ(fs::status(file).permissions() & exec, exec);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::owner_write);
    EXPECT_TRUE(tool::MakeExecutable((fs::path(dir_) / "missing").string()));
}

}  // namespace
