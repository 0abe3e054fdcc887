// win16_test.cpp - the Windows 3.1 services of win16.h, one suite for both backends.
//
// What a host renders in its own way (who may enter a directory, the words for an error)
// is seen through win16_host.h; what one host alone promises is tested on that host alone,
// at the end. The forms' windows on Windows are tested in tests/win32.
#include "platform/win16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/platform/win16_host.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wizard_record.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

namespace fs = std::filesystem;

// A path of the programs (backslashes) as std::filesystem takes it on every host.
std::string Native(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// A host path in the programs' form, with backslashes.
std::string Backslashes(std::string path) {
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// The test wizard (tests/support), as WinExec takes it.
const std::string kWizard = Backslashes(TEST_WIZARD);

// Waits for a started program to end; false when it runs on after 10 s.
bool Ended(win16::HINSTANCE instance) {
    // 1000 polls of 10 ms make the 10 s. A usage count of 0 means that the program has ended.
    for (int i = 0; i < 1000; ++i) {
        if (win16::GetModuleUsage(instance) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits up to a minute for read to give a text that is not empty; "" when none came.
std::string Awaited(const std::function<std::string()>& read) {
    std::string text;
    for (int i = 0; i < 6000 && text.empty(); ++i) {
        text = read();
        if (text.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

// The value of key in the record at path, once it is there; "" when none came.
std::string AwaitValue(const std::string& path, const std::string& key) {
    return Awaited([&] { return test::wizard_value(path, key); });
}

// Sets an environment variable for the length of a test, then puts back what was there.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
        const char* previous = host::Variable(name_);
        if (previous != nullptr)
            previous_ = previous;
        host::SetVariable(name_, value.c_str());
    }
    ~ScopedVariable() { host::SetVariable(name_, previous_ ? previous_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The test wizard records what it was started with into the test's directory.
class WinExecTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        record_.emplace("WIZARD_RECORD", Record());
    }
    void TearDown() override {
        record_.reset();
        test::TempDirTest::TearDown();
    }
    std::string Record() const { return dir_ + "/record.txt"; }

  private:
    std::optional<ScopedVariable> record_;
};

// The process makes its temporary directory once, on first use, below the host's temporary
// directory as it is then: the test points that at a directory of its own first. (Under
// ctest each test runs in a process of its own; in a run of the whole program no test before
// these makes a temporary file in the process itself.)
class GetTempFileName : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        root_.emplace(host::kTempVariable, dir_);
    }
    void TearDown() override {
        root_.reset();
        test::TempDirTest::TearDown();
    }

    // The directory in which GetTempFileName makes this process's files, with a trailing
    // backslash: the directory part of a name made with a given number, which creates no
    // file.
    static std::string PrivateDirectory() {
        char name[256] = {};
        win16::GetTempFileName('C', "VNP", 0x4321, name, sizeof name);
        const std::string made = name;
        return made.substr(0, made.find_last_of('\\') + 1);
    }
    // The names of the files in the process's temporary directory.
    static std::vector<std::string> TemporaryFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Native(PrivateDirectory())))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::optional<ScopedVariable> root_;
};

}  // namespace

TEST_F(GetTempFileName, CreatesAnEmptyFileInADirectoryOfThisProcessOnly) {
    char first[256], second[256];
    const win16::UINT n1 = win16::GetTempFileName('C', "VNX", 0, first, sizeof first);
    const win16::UINT n2 = win16::GetTempFileName('C', "VNXYZ", 0, second, sizeof second);
    ASSERT_NE(n1, 0);
    ASSERT_NE(n2, 0);
    const fs::path a = Native(first), b = Native(second);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::string(first).find('/'), std::string::npos) << "names use backslashes";
    EXPECT_EQ(a.parent_path(), b.parent_path()) << "one directory for the process";
    EXPECT_EQ(a.filename().string().substr(0, 3), "VNX");
    EXPECT_EQ(b.filename().string().substr(0, 4), "VNX" + std::string(1, b.filename().string()[3]))
        << "the prefix is cut to three characters";
    EXPECT_TRUE(host::SameFileName(a.extension().string(), ".TMP"));
    EXPECT_TRUE(fs::is_regular_file(a));
    EXPECT_EQ(fs::file_size(a), 0u);
    EXPECT_EQ(host::Canonical(a.parent_path().parent_path().string()), host::Canonical(dir_))
        << "below the host's temporary directory";
    EXPECT_EQ(a.parent_path().filename().string().substr(0, 3), "VNX")
        << "the directory's name begins with the prefix";
    if (host::kWindows) {
        // WinExec ends a program's path at the first blank: the names are short ones.
        EXPECT_EQ(std::string(first).find(' '), std::string::npos) << first;
        EXPECT_LE(a.parent_path().filename().string().size(), 8u) << "a short name";
    }
    fs::remove(a);
    fs::remove(b);
}

TEST_F(GetTempFileName, ItsDirectoryLetsInThisUserOnly) {
    std::string what;
    EXPECT_TRUE(host::OnlyThisUserMayEnter(Native(PrivateDirectory()), what))
        << "no other user can place a file there: " << what;
    // The directory above lets others in: the access is not inherited.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    EXPECT_FALSE(host::OnlyThisUserMayEnter(dir_, what))
        << "the test shows nothing where the directory above is private too: " << what;
}

TEST_F(GetTempFileName, AGivenNumberNamesButCreatesNothing) {
    const std::vector<std::string> before = TemporaryFiles();
    char named[256];
    EXPECT_EQ(win16::GetTempFileName('C', "VNX", 0x1A2B, named, sizeof named), 0x1A2B);
    EXPECT_TRUE(host::SameFileName(fs::path(Native(named)).filename().string(), "VNX1A2B.TMP"))
        << named;
    EXPECT_FALSE(fs::exists(Native(named))) << "a given number creates nothing";
    EXPECT_EQ(TemporaryFiles(), before);
}

TEST_F(GetTempFileName, ABufferTooSmallGetsNothingAndLeavesNoFile) {
    const std::vector<std::string> before = TemporaryFiles();
    char small[8] = "x";
    EXPECT_EQ(win16::GetTempFileName('C', "VNX", 0, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(TemporaryFiles(), before);
}

TEST(GetModuleFileName, NamesTheRunningProgramFile) {
    char buffer[win16::kMaxPath];
    const int n = win16::GetModuleFileName(win16::HInstance, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Native(buffer), Native(host::OwnProgramFile()));
    EXPECT_EQ(win16::GetModuleFileName(9999, buffer, sizeof buffer), 0);
}

// A path cut to the buffer named another file, which the caller then opened.
TEST(GetModuleFileName, APathLongerThanTheBufferFailsInsteadOfBeingCut) {
    const std::string self = host::OwnProgramFile();
    char small[4] = "abc";
    EXPECT_EQ(win16::GetModuleFileName(win16::HInstance, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(std::string(win16::LastHostError()), self + ": the path is longer than 3 characters");
    std::vector<char> exact(self.size() + 1);
    EXPECT_EQ(
        win16::GetModuleFileName(win16::HInstance, exact.data(), static_cast<int>(exact.size())),
        static_cast<int>(self.size()))
        << "a buffer that holds the path and its zero is enough";
}

TEST_F(WinExecTest, StartsTheFirstWordWithTheRestAsItsArgumentAndReportsItsEnd) {
    const std::string go = dir_ + "/go";
    win16::UINT instance = 0;
    {
        const ScopedVariable wait("WIZARD_WAIT", go);
        instance = win16::WinExec((kWizard + " an argument").c_str(), win16::SW_SHOWNORMAL);
    }
    ASSERT_GE(instance, 32);
    char path[win16::kMaxPath] = {};
    EXPECT_EQ(win16::GetModuleFileName(instance, path, sizeof path),
              static_cast<int>(kWizard.size()));
    EXPECT_EQ(std::string(path), kWizard);
    ASSERT_FALSE(AwaitValue(Record(), "waiting").empty()) << "the program did not start";
    EXPECT_EQ(win16::GetModuleUsage(instance), 1) << "it waits for its go";
    if (host::kWindows) {
        // The command line as Windows 3.1 gave it: the program, a blank and the rest.
        EXPECT_EQ(test::wizard_value(Record(), "line"), "\"" + kWizard + "\" an argument");
    } else {
        std::ifstream record(Record());
        std::string line1, line2;
        std::getline(record, line1);
        std::getline(record, line2);
        EXPECT_EQ(line1, "argc=2");
        EXPECT_EQ(line2, "argv1=an argument");
    }

    test::write_file(go, "");
    ASSERT_TRUE(Ended(instance));
    EXPECT_EQ(win16::GetModuleUsage(instance), 0) << "stays 0 once reaped";
    EXPECT_EQ(win16::GetModuleUsage(instance + 1), 0) << "an unknown instance";
}

TEST_F(WinExecTest, EndProgramEndsARunningProgramOnce) {
    win16::UINT instance = 0;
    {
        const ScopedVariable wait("WIZARD_WAIT", dir_ + "/never");
        instance = win16::WinExec((kWizard + " x").c_str(), win16::SW_SHOWNORMAL);
    }
    ASSERT_GE(instance, 32);
    // The program says when it waits, and its process number.
    const std::string pid = AwaitValue(Record(), "waiting");
    ASSERT_FALSE(pid.empty()) << "the program did not start";
    EXPECT_EQ(win16::GetModuleUsage(instance), 1);
    EXPECT_EQ(win16::EndProgram(instance), win16::TRUE);
    EXPECT_EQ(win16::GetModuleUsage(instance), 0);
    EXPECT_FALSE(host::ProcessRuns(std::stol(pid))) << "ended and reaped";
    EXPECT_EQ(win16::EndProgram(instance), win16::FALSE) << "it has ended already";
    EXPECT_EQ(win16::EndProgram(instance + 1), win16::FALSE) << "an unknown instance";
    EXPECT_EQ(win16::EndProgram(9999), win16::FALSE) << "an unknown instance";
}

TEST_F(WinExecTest, GetExitCodeProgramGivesTheProgramsCodeOnceItHasEnded) {
    for (const char* code : {"0", "7", "255"}) {
        SCOPED_TRACE(code);
        const std::string go = dir_ + "/go";
        fs::remove(go);
        fs::remove(Record());
        win16::UINT instance = 0;
        {
            const ScopedVariable wait("WIZARD_WAIT", go);
            const ScopedVariable exit_code("WIZARD_EXIT", code);
            instance = win16::WinExec((kWizard + " x").c_str(), win16::SW_SHOWNORMAL);
        }
        ASSERT_GE(instance, 32);
        ASSERT_FALSE(AwaitValue(Record(), "waiting").empty()) << "the program did not start";
        win16::DWORD got = 12345;
        EXPECT_EQ(win16::GetExitCodeProgram(instance, &got), win16::FALSE) << "it runs";
        EXPECT_EQ(got, 12345u);
        test::write_file(go, "");
        ASSERT_TRUE(Ended(instance));
        EXPECT_EQ(win16::GetExitCodeProgram(instance, &got), win16::TRUE);
        EXPECT_EQ(got, static_cast<win16::DWORD>(std::stoul(code)));
        EXPECT_EQ(win16::GetExitCodeProgram(instance + 1, &got), win16::FALSE)
            << "an unknown instance";
        EXPECT_EQ(win16::GetExitCodeProgram(instance, nullptr), win16::FALSE);
    }
}

TEST_F(WinExecTest, ReportsWhyAProgramCannotStart) {
    test::write_file(dir_ + "/text.exe", "no program\n");
    struct Case {
        const char* what;
        std::string line;
        win16::UINT result;
    } cases[] = {
        {"a missing file", Path("missing.exe") + " x", win16::kExecFileNotFound},
        {"a missing file, no argument", Path("missing.exe"), win16::kExecFileNotFound},
        {"a missing directory", Path("none\\missing.exe"), win16::kExecPathNotFound},
        {"a missing directory, an argument", Path("nodir\\missing.exe") + " argument",
         win16::kExecPathNotFound},
        {"no program", Path("text.exe"), win16::kExecInvalidExe},
        {"an empty line", "", win16::kExecFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(win16::WinExec(c.line.c_str(), 1), c.result);
    }
}

// ExecProgram's arguments behind the parameter come back whole from the program's reading
// of its command line; without them the command line is WinExec's.
TEST_F(WinExecTest, ExecProgramHandsOnFurtherArgumentsWhole) {
    const std::vector<std::string> further = {"plain",
                                              "two words",
                                              "",
                                              "tab\there",
                                              "q\"uote",
                                              "trailing\\",
                                              "C:\\dir with blank\\",
                                              "back\\\\\"slash",
                                              "\\\\server\\share"};
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {{"none", {}}, {"further arguments", further}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> values;
        for (const std::string& a : c.arguments)
            values.push_back(a.c_str());
        const win16::UINT instance =
            win16::ExecProgram(kWizard.c_str(), "C:\\VNX1.ini", win16::SW_SHOWNORMAL, values.data(),
                               static_cast<int>(values.size()));
        ASSERT_GE(instance, 32) << win16::LastHostError();
        ASSERT_TRUE(Ended(instance));
        const auto record = test::wizard_record(Record());
        std::vector<std::string> expected = {"C:\\VNX1.ini"};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(record.at("argc"), std::vector<std::string>{std::to_string(expected.size() + 1)});
        std::vector<std::string> got;
        for (std::size_t i = 1; i <= expected.size(); ++i) {
            const auto value = record.find("argv" + std::to_string(i));
            got.push_back(value != record.end() ? value->second.at(0) : "(missing)");
        }
        EXPECT_EQ(got, expected);
        if (host::kWindows && c.arguments.empty()) {
            EXPECT_EQ(record.at("line").at(0), "\"" + kWizard + "\" C:\\VNX1.ini")
                << "as WinExec has it";
        }
    }
}

TEST_F(WinExecTest, LastHostErrorSaysWhyAProgramCannotStart) {
    test::write_file(dir_ + "/text.exe", "no program\n");
    const std::pair<std::string, host::StartFailure> cases[] = {
        {Path("missing.exe"), host::StartFailure::kMissingFile},
        {Path("text.exe"), host::StartFailure::kNotAProgram},
    };
    for (const auto& [program, failure] : cases) {
        SCOPED_TRACE(program);
        EXPECT_LT(win16::ExecProgram(program.c_str(), "x", 1), 32u);
        EXPECT_EQ(std::string(win16::LastHostError()), host::Reason(failure));
    }
}

// A POSIX host gives the path with slashes and no drive, as its file services read it;
// Windows gives it as it is.
TEST(GetHostPath, GivesThePathInTheFormOfTheHostsPrograms) {
    struct Case {
        const char* path;
        const char* posix;
    } cases[] = {
        {"\\tmp\\VNXab\\VNX1A2B.ini", "/tmp/VNXab/VNX1A2B.ini"},
        {"C:\\OUT\\A.TXT", "/OUT/A.TXT"},
        {"/already/host", "/already/host"},
        {"rel\\a b.txt", "rel/a b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const char* host = host::kWindows ? c.path : c.posix;
        char buffer[64];
        EXPECT_EQ(win16::GetHostPath(c.path, buffer, sizeof buffer),
                  static_cast<int>(std::strlen(host)));
        EXPECT_STREQ(buffer, host);
    }
    char small[4];
    EXPECT_EQ(win16::GetHostPath("\\tmp", small, sizeof small), 0);
}

// On POSIX the line names the program and shows no control character; a Windows program
// has no console, and nothing is written.
TEST(ReportOnConsole, WritesTheProgramsNameAndTheTextAsALineOnStandardErrorWhereThereIsOne) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    win16::ReportOnConsole("cannot start the wizard /tmp/a\x1b[2Jb: Exec format error");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, host::ConsoleReport("cannot start the wizard /tmp/a?[2Jb: Exec format error"));
}

TEST(PostMessage, RefusesAnUnknownWindow) {
    EXPECT_EQ(win16::PostMessage(reinterpret_cast<win16::HWND>(0x7777), win16::WM_USER, 0, 0),
              win16::FALSE);
}

// --- What the POSIX backend alone promises ------------------------------------------
#ifndef _WIN32

// A TMPDIR whose path held a backslash gave names that led somewhere else:
// the backslash came back as a separator.
TEST_F(GetTempFileName, FailsAndSaysWhyWhenTheTemporaryDirectoryHoldsABackslash) {
    const std::string odd = dir_ + "/back\\slash";
    fs::create_directory(odd);
    const ScopedVariable root("TMPDIR", odd);
    char name[256] = "unchanged";
    EXPECT_EQ(win16::GetTempFileName('C', "VNX", 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(std::string(win16::LastHostError()),
              "the temporary directory " + odd +
                  ": a backslash in the path would be taken for a directory separator");
    EXPECT_TRUE(fs::is_empty(odd));
}

TEST_F(WinExecTest, GivesAProgramFileWithoutExecutePermissionIt) {
    const fs::path copy = dir_ + "/wizrun.exe";
    fs::copy_file(TEST_WIZARD, copy);
    // The copy may be read and written but not executed, so starting it would fail unless WinExec
    // added the permission.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    const win16::UINT instance = win16::WinExec((Path("wizrun.exe") + " x").c_str(), 1);
    ASSERT_GE(instance, 32);
    EXPECT_TRUE(Ended(instance));
    // The permission is added to the file itself and is still there after the program has ended.
    EXPECT_TRUE((fs::status(copy).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

// A program that starts another and ends counted as ended at once, and only
// the program itself was ended: what it started ran on.
TEST_F(WinExecTest, AProgramRunsUntilEveryProcessItStartedHasEndedAndEndsWithThemAll) {
    test::write_file(dir_ + "/starter",
                     "#!/bin/sh\n"
                     "( while [ ! -e \"$1.go\" ]; do sleep 0.01; done ) &\n"
                     "sleep 1000 &\n"
                     "echo $! >\"$1.sleeper\"\n"
                     "[ -n \"$STARTER_WAITS\" ] && wait\n"
                     "exit 0\n");
    struct Case {
        const char* what;
        bool waits;  // the program itself runs on too
    } cases[] = {{"the program has ended", false}, {"the program runs on", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = dir_ + "/" + (c.waits ? "waits" : "ends");
        if (c.waits)
            ::setenv("STARTER_WAITS", "1", 1);
        const win16::UINT instance = win16::WinExec((Path("starter") + " " + base).c_str(), 1);
        ::unsetenv("STARTER_WAITS");
        ASSERT_GE(instance, 32);
        const std::string sleeper = Awaited([&] { return test::read_file(base + ".sleeper"); });
        ASSERT_FALSE(sleeper.empty()) << "the program did not start";
        const auto started = static_cast<pid_t>(std::stol(sleeper));
        EXPECT_EQ(win16::GetModuleUsage(instance), 1);
        EXPECT_EQ(win16::EndProgram(instance), win16::TRUE);
        EXPECT_EQ(win16::GetModuleUsage(instance), 0);
        EXPECT_NE(::kill(started, 0), 0) << "what it started has ended and been reaped";
        if (::kill(started, 0) == 0)
            ::kill(started, SIGKILL);
    }
}

TEST_F(WinExecTest, AProgramThatStartedAnotherAndEndedRunsUntilThatOneEnds) {
    test::write_file(dir_ + "/starter",
                     "#!/bin/sh\n"
                     "( while [ ! -e \"$1.go\" ]; do sleep 0.01; done; echo done >\"$1.done\" ) &\n"
                     "echo $$ >\"$1.pid\"\n");
    const std::string base = dir_ + "/run";
    const win16::UINT instance = win16::WinExec((Path("starter") + " " + base).c_str(), 1);
    ASSERT_GE(instance, 32);
    const std::string pid = Awaited([&] { return test::read_file(base + ".pid"); });
    ASSERT_FALSE(pid.empty()) << "the program did not start";
    // Once the program itself has been reaped, what it started still counts.
    for (int i = 0; i < 6000 && ::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0; ++i) {
        EXPECT_EQ(win16::GetModuleUsage(instance), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(win16::GetModuleUsage(instance), 1) << "the started program still waits";
    test::write_file(base + ".go", "");
    ASSERT_TRUE(Ended(instance));
    EXPECT_EQ(test::read_file(base + ".done"), "done\n");
}

// Windows cuts the program's path at the first blank of what it is given.
TEST_F(WinExecTest, ExecProgramHandsOverProgramAndParamApartBlanksAndAll) {
    const std::string dir = dir_ + "/a dir";
    fs::create_directory(dir);
    fs::copy_file(TEST_WIZARD, dir + "/wiz run.exe");
    const win16::UINT instance = win16::ExecProgram((Path("a dir") + "\\wiz run.exe").c_str(),
                                                    "/tmp/my dir/\"quoted\" 'VNX'.ini", 1);
    ASSERT_GE(instance, 32) << win16::LastHostError();
    ASSERT_TRUE(Ended(instance));
    const auto record = test::wizard_record(Record());
    EXPECT_EQ(record.at("argc"), std::vector<std::string>{"2"});
    EXPECT_EQ(record.at("argv1"), std::vector<std::string>{"/tmp/my dir/\"quoted\" 'VNX'.ini"});
    EXPECT_LT(win16::WinExec((Path("a dir") + "\\wiz run.exe x").c_str(), 1), 32u)
        << "WinExec still ends the program at the first blank";
}

// A directory is no program; what Windows says of one differs between its versions.
TEST_F(WinExecTest, ReportsADirectoryAsNoProgram) {
    fs::create_directory(dir_ + "/folder.exe");
    EXPECT_EQ(win16::WinExec(Path("folder.exe").c_str(), 1), win16::kExecInvalidExe);
    EXPECT_LT(win16::ExecProgram(dir_.c_str(), "x", 1), 32u);
    EXPECT_EQ(std::string(win16::LastHostError()), std::strerror(EISDIR));
}

TEST(MessageBox, PrintsCaptionAndTextAndTakesOneLineOfInput) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Both lines are in the pipe before the box opens, and the write end is closed, so neither the
    // box nor the later read can wait for more.
    ASSERT_EQ(::write(pipe_fds[1], "ok\nrest\n", 8), 8);
    ::close(pipe_fds[1]);
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(pipe_fds[0], STDIN_FILENO);
    ::close(pipe_fds[0]);
    ::testing::internal::CaptureStdout();
    const int result = win16::MessageBox(nullptr, "Some text.", "Caption", win16::MB_OK);
    const std::string out = ::testing::internal::GetCapturedStdout();
    char rest[16] = {};
    // Reading the descriptor directly shows what the box left behind. Had it read ahead into a
    // buffer of its own, "rest" would be missing here.
    const ssize_t n = ::read(STDIN_FILENO, rest, sizeof rest - 1);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(result, win16::IDOK);
    EXPECT_EQ(out, "Caption: Some text.\n");
    // A failed read returns -1, which would become a huge length when cast, so it is raised to 0
    // first.
    EXPECT_EQ(std::string(rest, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "rest\n");
}

// The box printed its text as it came, so that an escape sequence in a
// message (a file name in an error, say) reached the terminal.
TEST(MessageBox, PrintsNoControlCharactersAndAnsiTextAsUtf8) {
    const int saved = ::dup(STDIN_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
    ::testing::internal::CaptureStdout();
    win16::MessageBox(nullptr, "Cannot open \x1b[2Jfile\r\nna\xEFve", "Setup", win16::MB_OK);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(out, "Setup: Cannot open ?[2Jfile  na\xC3\xAFve\n");
}

#endif
