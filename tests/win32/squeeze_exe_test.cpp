// squeeze_exe_test.cpp - squeeze.exe and wizrun.exe as built for Windows: member names that
// Windows takes for devices or refuses are renamed, and reparse points in the target are never
// written through.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/classes.h"
#include "squeezer/writer.h"
#include "tests/squeezer/bytes.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/win32/driver.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// An archive of stored members.
void WriteArchive(const std::string& path, const Members& members) {
    TFileStream out(path, fmCreate);
    TArchiveWriter writer(out, kMethodNone);
    for (const auto& [name, content] : members) {
        TMemoryStream source = TextStream(content);
        writer.AddStream(name, source, source.Size(), (17 << 25) | (1 << 21) | (1 << 16), 0x20);
    }
}

// Runs a program of the build with arguments in directory, with the variables of env set;
// its exit code.
int RunTool(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& directory,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv = {gui::ProgramDirectory() + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run({.argv = argv, .dir = directory, .env = env}).exit_code;
}

// Names that went to a device (aux.txt, nul, COM1, dir\nul: the data was
// swallowed) or stopped the run (con.txt, prn.log, LPT1), characters a
// Windows name cannot hold, and components of dots and blanks only, which were
// taken as names; each with the name it is written under.
const std::pair<const char*, const char*> kRenamed[] = {
    {"aux.txt", "_aux.txt"},
    {"nul", "_nul"},
    {"COM1", "_COM1"},
    {"dir\\nul", "dir\\_nul"},
    {"con.txt", "_con.txt"},
    {"prn.log", "_prn.log"},
    {"LPT1", "_LPT1"},
    {"a<b>c|d?e*f.txt", "a_b_c_d_e_f.txt"},
    {"plain.txt", "plain.txt"},
    // Components of dots and blanks only are left out, as keldra leaves them out.
    {"d\\.. \\e.txt", "d\\e.txt"},
    {"...\\f.txt", "f.txt"},
};

Members RenamedMembers() {
    Members members;
    for (const auto& [stored, written] : kRenamed)
        members.emplace_back(stored, std::string("data of ") + stored);
    return members;
}

class SqueezeExe : public test::TempDirTest {};

TEST_F(SqueezeExe, RenamesDeviceNamesAndRefusedCharacters) {
    WriteArchive(Path("names.sqz"), RenamedMembers());
    EXPECT_EQ(RunTool("squeeze.exe", {"x", "names.sqz", "-d", "out"}, dir_), 0);
    for (const auto& [stored, written] : kRenamed) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(test::read_file(Path("out\\") + written), std::string("data of ") + stored);
    }
}

TEST_F(SqueezeExe, WizrunRenamesThemToo) {
    WriteArchive(Path("data.sqz"), RenamedMembers());
    test::write_file(Path("notes.txt"), "read me");
    test::write_file(Path("setup.tmp"), "");
    const auto size = std::to_string(test::read_file(Path("data.sqz")).size());
    test::write_file(Path("params.ini"), "[Params]\r\nStart=0\r\nSize=" + size + "\r\nSource=" +
                                             Path("data.sqz") + "\r\nReadMe=" + Path("notes.txt") +
                                             "\r\nTemp=" + Path("setup.tmp") + "\r\n");
    EXPECT_EQ(
        RunTool("wizrun.exe", {Path("params.ini")}, dir_, {{"WIZRUN_TARGET", Path("installed")}}),
        0);
    for (const auto& [stored, written] : kRenamed) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(test::read_file(Path("installed\\") + written), std::string("data of ") + stored);
    }
}

// A symbolic link to a directory outside, in the target directory: a member
// below it is refused, the rest expanded.
// The tools' convention holds on Windows too: --help on standard output, the
// usage after a wrong command line, and errors with the file and the reason.
TEST_F(SqueezeExe, ToolsAnswerHelpAndSayWhichFileFailedAndWhy) {
    for (const char* tool : {"squeeze", "mksetup", "wizrun"}) {
        SCOPED_TRACE(tool);
        const std::string program = gui::ProgramDirectory() + tool + ".exe";
        const test::RunResult help = test::run({.argv = {program, "--help"}, .dir = dir_});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.out.rfind("usage: " + std::string(tool) + " ", 0), 0u) << help.out;
        const test::RunResult wrong = test::run({.argv = {program}, .dir = dir_});
        EXPECT_EQ(wrong.exit_code, 2);
        EXPECT_NE(wrong.err.find("usage: " + std::string(tool) + " "), std::string::npos)
            << wrong.err;
    }
    test::write_file(Path("a.txt"), "a");
    const test::RunResult a =
        test::run({.argv = {gui::ProgramDirectory() + "squeeze.exe", "a", "none\\s.sqz", "a.txt"},
                   .dir = dir_});
    EXPECT_EQ(a.exit_code, 1);
    EXPECT_EQ(a.err, "squeeze: cannot write none\\s.sqz: No such file or directory\r\n");
}

TEST_F(SqueezeExe, NeverWritesThroughAReparsePointInTheTarget) {
    ASSERT_TRUE(CreateDirectoryA(Path("outside").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Path("out").c_str(), nullptr));
    // Wine answers TRUE and makes nothing; squeeze_links.cmake tries links
    // made on the host there.
    const bool made = CreateSymbolicLinkA(Path("out\\dir").c_str(), Path("outside").c_str(),
                                          SYMBOLIC_LINK_FLAG_DIRECTORY);
    const DWORD attr = GetFileAttributesA(Path("out\\dir").c_str());
    if (!made || attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "no directory symbolic links made here";
    WriteArchive(Path("l.sqz"), {{"dir\\member.txt", "evil"}, {"fine.txt", "fine"}});
    EXPECT_EQ(RunTool("squeeze.exe", {"x", "l.sqz", "-d", "out"}, dir_), 1);
    EXPECT_EQ(test::read_file(Path("out\\fine.txt")), "fine");
    EXPECT_EQ(GetFileAttributesA(Path("outside\\member.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
