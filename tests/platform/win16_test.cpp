// win16_test.cpp - the POSIX backend of the Windows 3.1 services.
#include "platform/win16.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sysutils.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wizard_record.h"

namespace {

namespace fs = std::filesystem;

std::string Native(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Waits for a started program to end; false when it runs on after 10 s.
bool Ended(win16::HINSTANCE instance) {
    for (int i = 0; i < 1000; ++i) {
        if (win16::GetModuleUsage(instance) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class WinExecTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        ::setenv("WIZARD_RECORD", (dir_ + "/record.txt").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("WIZARD_RECORD");
        test::TempDirTest::TearDown();
    }
};

}  // namespace

// The process makes its temporary directory once, on first use, below $TMPDIR as it is then:
// the test points TMPDIR at a directory of its own first. (Under ctest each test runs in a
// process of its own; in a run of the whole program no test before this one makes a
// temporary file in the process itself.)
class GetTempFileName : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        const char* previous = std::getenv("TMPDIR");
        previous_ = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (previous_)
            ::setenv("TMPDIR", previous_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        test::TempDirTest::TearDown();
    }

  private:
    std::optional<std::string> previous_;
};

TEST_F(GetTempFileName, CreatesAnEmptyFileInADirectoryOfThisProcessOnly) {
    char first[256], second[256];
    const win16::UINT n1 = win16::GetTempFileName('C', "VNX", 0, first, sizeof first);
    const win16::UINT n2 = win16::GetTempFileName('C', "VNXYZ", 0, second, sizeof second);
    ASSERT_NE(n1, 0);
    ASSERT_NE(n2, 0);
    const fs::path a = Native(first), b = Native(second);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::string(first).find('/'), std::string::npos) << "names use backslashes";
    EXPECT_EQ(a.parent_path(), b.parent_path());
    EXPECT_EQ(a.filename().string().substr(0, 3), "VNX");
    EXPECT_EQ(b.filename().string().substr(0, 4), "VNX" + std::string(1, b.filename().string()[3]))
        << "the prefix is cut to three characters";
    EXPECT_EQ(a.extension(), ".TMP");
    EXPECT_TRUE(fs::is_regular_file(a));
    EXPECT_EQ(fs::file_size(a), 0u);
    EXPECT_EQ(fs::weakly_canonical(a.parent_path().parent_path()), fs::weakly_canonical(dir_))
        << "below $TMPDIR";
    EXPECT_EQ(a.parent_path().filename().string().substr(0, 3), "VNX");
    struct stat st {};
    ASSERT_EQ(::stat(a.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "no other user can place a file there";

    char named[256];
    EXPECT_EQ(win16::GetTempFileName('C', "VNX", 0x1A2B, named, sizeof named), 0x1A2B);
    EXPECT_EQ(fs::path(Native(named)).filename(), "VNX1A2B.TMP");
    EXPECT_FALSE(fs::exists(Native(named))) << "a given number creates nothing";

    char small[8];
    EXPECT_EQ(win16::GetTempFileName('C', "VNX", 0, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    fs::remove(a);
    fs::remove(b);
}

// A TMPDIR whose path held a backslash gave names that led somewhere else:
// the backslash came back as a separator.
TEST_F(GetTempFileName, FailsAndSaysWhyWhenTheTemporaryDirectoryHoldsABackslash) {
    const std::string odd = dir_ + "/back\\slash";
    fs::create_directory(odd);
    ::setenv("TMPDIR", odd.c_str(), 1);
    char name[256] = "unchanged";
    EXPECT_EQ(win16::GetTempFileName('C', "VNX", 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(std::string(win16::LastHostError()),
              "the temporary directory " + odd +
                  ": a backslash in the path would be taken for a directory separator");
    EXPECT_TRUE(fs::is_empty(odd));
}

TEST(GetModuleFileName, NamesTheRunningProgramFile) {
    char buffer[win16::kMaxPath];
    const int n = win16::GetModuleFileName(win16::HInstance, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ(fs::path(Native(buffer)), fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(win16::GetModuleFileName(9999, buffer, sizeof buffer), 0);
}

// A path cut to the buffer named another file, which the caller then opened.
TEST(GetModuleFileName, APathLongerThanTheBufferFailsInsteadOfBeingCut) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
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
    const win16::UINT instance =
        win16::WinExec((std::string(TEST_WIZARD) + " an argument").c_str(), win16::SW_SHOWNORMAL);
    ASSERT_GE(instance, 32);
    ASSERT_TRUE(Ended(instance));
    EXPECT_EQ(win16::GetModuleUsage(instance), 0) << "stays 0 once reaped";
    std::ifstream record(dir_ + "/record.txt");
    std::string line1, line2;
    std::getline(record, line1);
    std::getline(record, line2);
    EXPECT_EQ(line1, "argc=2");
    EXPECT_EQ(line2, "argv1=an argument");
}

TEST_F(WinExecTest, GivesAProgramFileWithoutExecutePermissionIt) {
    const fs::path copy = dir_ + "/wizrun.exe";
    fs::copy_file(TEST_WIZARD, copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    const win16::UINT instance = win16::WinExec((Path("wizrun.exe") + " x").c_str(), 1);
    ASSERT_GE(instance, 32);
    EXPECT_TRUE(Ended(instance));
    EXPECT_TRUE((fs::status(copy).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(WinExecTest, EndProgramEndsARunningProgramOnce) {
    ::setenv("WIZARD_WAIT", (dir_ + "/never").c_str(), 1);
    const win16::UINT instance =
        win16::WinExec((std::string(TEST_WIZARD) + " x").c_str(), win16::SW_SHOWNORMAL);
    ::unsetenv("WIZARD_WAIT");
    ASSERT_GE(instance, 32);
    // The program says when it waits, and its process number.
    std::string pid;
    for (int i = 0; i < 6000 && pid.empty(); ++i) {
        pid = test::wizard_value(dir_ + "/record.txt", "waiting");
        if (pid.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(pid.empty()) << "the program did not start";
    EXPECT_EQ(win16::GetModuleUsage(instance), 1);
    EXPECT_EQ(win16::EndProgram(instance), win16::TRUE);
    EXPECT_EQ(win16::GetModuleUsage(instance), 0);
    EXPECT_NE(::kill(static_cast<pid_t>(std::stol(pid)), 0), 0) << "ended and reaped";
    EXPECT_EQ(win16::EndProgram(instance), win16::FALSE) << "it has ended already";
    EXPECT_EQ(win16::EndProgram(9999), win16::FALSE) << "an unknown instance";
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
        std::string sleeper;
        for (int i = 0; i < 6000 && sleeper.empty(); ++i) {
            sleeper = test::read_file(base + ".sleeper");
            if (sleeper.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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
    std::string pid;
    for (int i = 0; i < 6000 && pid.empty(); ++i) {
        pid = test::read_file(base + ".pid");
        if (pid.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

TEST_F(WinExecTest, ReportsWhyAProgramCannotStart) {
    test::write_file(dir_ + "/text.exe", "no program\n");
    fs::create_directory(dir_ + "/folder.exe");
    struct Case {
        const char* what;
        std::string line;
        win16::UINT result;
    } cases[] = {
        {"a missing file", Path("missing.exe") + " x", win16::kExecFileNotFound},
        {"a missing directory", Path("none\\missing.exe"), win16::kExecPathNotFound},
        {"no program", Path("text.exe"), win16::kExecInvalidExe},
        {"a directory", Path("folder.exe"), win16::kExecInvalidExe},
        {"an empty line", "", win16::kExecFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(win16::WinExec(c.line.c_str(), 1), c.result);
    }
}

TEST_F(WinExecTest, ExecProgramHandsOverProgramAndParamApartBlanksAndAll) {
    const std::string dir = dir_ + "/a dir";
    fs::create_directory(dir);
    fs::copy_file(TEST_WIZARD, dir + "/wiz run.exe");
    const win16::UINT instance = win16::ExecProgram((Path("a dir") + "\\wiz run.exe").c_str(),
                                                    "/tmp/my dir/\"quoted\" 'VNX'.ini", 1);
    ASSERT_GE(instance, 32) << win16::LastHostError();
    ASSERT_TRUE(Ended(instance));
    const auto record = test::wizard_record(dir_ + "/record.txt");
    EXPECT_EQ(record.at("argc"), std::vector<std::string>{"2"});
    EXPECT_EQ(record.at("argv1"), std::vector<std::string>{"/tmp/my dir/\"quoted\" 'VNX'.ini"});
    EXPECT_LT(win16::WinExec((Path("a dir") + "\\wiz run.exe x").c_str(), 1), 32u)
        << "WinExec still ends the program at the first blank";
}

TEST_F(WinExecTest, LastHostErrorSaysWhyAProgramCannotStart) {
    test::write_file(dir_ + "/text.exe", "no program\n");
    const std::pair<std::string, std::string> cases[] = {
        {Path("missing.exe"), std::strerror(ENOENT)},
        {Path("text.exe"), std::strerror(ENOEXEC)},
        {dir_, std::strerror(EISDIR)},
    };
    for (const auto& [program, reason] : cases) {
        SCOPED_TRACE(program);
        EXPECT_LT(win16::ExecProgram(program.c_str(), "x", 1), 32u);
        EXPECT_EQ(std::string(win16::LastHostError()), reason);
    }
}

TEST(GetHostPath, GivesSlashesAndNoDrive) {
    const std::pair<const char*, const char*> cases[] = {
        {"\\tmp\\VNXab\\VNX1A2B.ini", "/tmp/VNXab/VNX1A2B.ini"},
        {"C:\\OUT\\A.TXT", "/OUT/A.TXT"},
        {"/already/host", "/already/host"},
        {"rel\\a b.txt", "rel/a b.txt"},
    };
    for (const auto& [path, host] : cases) {
        SCOPED_TRACE(path);
        char buffer[64];
        EXPECT_EQ(win16::GetHostPath(path, buffer, sizeof buffer),
                  static_cast<int>(std::strlen(host)));
        EXPECT_STREQ(buffer, host);
    }
    char small[4];
    EXPECT_EQ(win16::GetHostPath("\\tmp", small, sizeof small), 0);
}

TEST(ReportOnConsole, WritesTheProgramsNameAndTheTextAsALineOnStandardError) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    win16::ReportOnConsole("cannot start the wizard /tmp/a\x1b[2Jb: Exec format error");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, std::string(program_invocation_short_name) +
                       ": cannot start the wizard /tmp/a?[2Jb: Exec format error\n");
}

TEST(PostMessage, RefusesAnUnknownWindow) {
    EXPECT_EQ(win16::PostMessage(reinterpret_cast<win16::HWND>(0x7777), win16::WM_USER, 0, 0),
              win16::FALSE);
}

TEST(MessageBox, PrintsCaptionAndTextAndTakesOneLineOfInput) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_EQ(::write(pipe_fds[1], "ok\nrest\n", 8), 8);
    ::close(pipe_fds[1]);
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(pipe_fds[0], STDIN_FILENO);
    ::close(pipe_fds[0]);
    ::testing::internal::CaptureStdout();
    const int result = win16::MessageBox(nullptr, "Some text.", "Caption", win16::MB_OK);
    const std::string out = ::testing::internal::GetCapturedStdout();
    char rest[16] = {};
    const ssize_t n = ::read(STDIN_FILENO, rest, sizeof rest - 1);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(result, win16::IDOK);
    EXPECT_EQ(out, "Caption: Some text.\n");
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
