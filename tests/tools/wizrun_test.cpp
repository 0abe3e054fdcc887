// wizrun_test.cpp - the stand-in wizard end to end: it installs a data archive named by a
// parameters file into $WIZRUN_TARGET.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/tool_test.h"

namespace {

namespace fs = std::filesystem;
using tool_test::MakeArchive;

// Runs the wizrun program on a params.ini that the test writes, then judges it by its exit code,
// its output and the files it leaves. Install builds the archive and the other files in Dir(),
// writes params.ini last and passes the target directory in the environment. It does not clear
// that directory, so a test may put links there beforehand, and one that installs twice has to
// remove it in between. The test of unreadable parameters bypasses Install and writes its own
// params.ini.
class Wizrun : public tool_test::ToolTest {
  protected:
    // Installs an archive of stored members into Dir()/target, the archive
    // file itself being the data source.
    // The paths of the parameters are the host's (as primer writes them on
    // POSIX), or, with windows_paths, with backslashes (as the Windows build's).
    test::RunResult Install(const std::vector<std::pair<std::string, std::string>>& members,
                            bool windows_paths = false) const {
        // Comes before params.ini, whose Size is this file's length; with Start=0 the data is the
        // whole file.
        MakeArchive(Dir() / "data.sqz", members);
        test::write_file(Dir() / "notes.txt", "read me");
        test::write_file(Dir() / "setup.tmp", "");
        // No parameter names wizard.ini or en.lng; the program finds them itself and reports
        // "language en".
        test::write_file(Dir() / "wizard.ini", "[Languages]\nen=English\n");
        test::write_file(Dir() / "en.lng", "English");
        auto path = [&](const char* name) {
            std::string p = (Dir() / name).string();
            // Only the text in params.ini changes: /t/data.sqz is written as \t\data.sqz, while
            // the file stays where it is.
            if (windows_paths)
                std::replace(p.begin(), p.end(), '/', '\\');
            return p;
        };
        test::write_file(
            Dir() / "params.ini",
            "[Params]\nStart=0\nSize=" + std::to_string(fs::file_size(Dir() / "data.sqz")) +
                "\nSource=" + path("data.sqz") + "\nReadMe=" + path("notes.txt") +
                "\nTemp=" + path("setup.tmp") + "\n");
        return RunProgram(WIZRUN_PATH, {"params.ini"},
                          {{"WIZRUN_TARGET", (Dir() / "target").string()}});
    }
};

TEST_F(Wizrun, InstallsTheDataArchiveNamedByHostOrWindowsPaths) {
    for (const bool windows_paths : {false, true}) {
        SCOPED_TRACE(windows_paths ? "Windows paths" : "host paths");
        // Without this the second pass could succeed on the files the first one installed.
        fs::remove_all(Dir() / "target");
        const test::RunResult r =
            Install({{"a.txt", "a"}, {"sub\\b.txt", "b"}, {"other/c.txt", "c"}}, windows_paths);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("wizrun: installed 3 files"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("wizrun: language en (its file is there)"), std::string::npos)
            << r.out;
        // Compares the whole tree, so an extra file fails too; sub\b.txt must arrive as b.txt in a
        // directory sub.
        EXPECT_EQ(test::file_tree(Dir() / "target"),
                  (std::map<std::string, std::string>{
                      {"a.txt", "a"}, {"sub/b.txt", "b"}, {"other/c.txt", "c"}}));
    }
}

TEST_F(Wizrun, SaysWhichFileOfTheParametersItCannotRead) {
    // Readable and zero bytes long, it agrees with Size=0 and serves as both Source and Temp,
    // which leaves ReadMe as the only bad name in the second case.
    test::write_file(Dir() / "empty.sqz", "");
    const struct {
        const char* what;
        std::string params;
        std::string message;
    } cases[] = {
        {"no Source", "[Params]\nStart=0\nSize=0\n",
         "wizrun: the parameters name no Source file\n"},
        {"a missing ReadMe",
         "[Params]\nStart=0\nSize=0\nSource=empty.sqz\nReadMe=none.txt\nTemp=empty.sqz\n",
         "wizrun: parameter ReadMe: cannot read none.txt: " + std::string(std::strerror(ENOENT)) +
             "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(Dir() / "params.ini", c.params);
        const test::RunResult r = RunProgram(WIZRUN_PATH, {"params.ini"});
        EXPECT_EQ(r.exit_code, 1);
        // Compares all of the error output, so a second message would fail as well.
        EXPECT_EQ(r.err, c.message);
    }
}

// wizrun expands with the same component as squeeze and followed links
// already in its target directory just the same.
TEST_F(Wizrun, NeverInstallsThroughLinksInTheTarget) {
    const fs::path outside = Dir() / "outside";
    test::write_file(outside / "victim.txt", "precious");
    fs::create_directories(Dir() / "target");
    fs::create_symlink(outside / "victim.txt", Dir() / "target" / "file.txt");
    // The link's target does not exist: opening the link for writing would create created.txt
    // outside.
    fs::create_symlink(outside / "created.txt", Dir() / "target" / "dangling.txt");
    fs::create_directory_symlink(outside, Dir() / "target" / "dir");
    // All but fine.txt are refused, which makes the five counted below. The name of 250 characters
    // is under 255 by itself, but "target/" in front already makes it 257.
    const test::RunResult r = Install({{"file.txt", "evil1"},
                                       {"dangling.txt", "evil2"},
                                       {"dir\\member.txt", "evil3"},
                                       {"..\\up.txt", "evil4"},
                                       {std::string(250, 'n'), "long"},
                                       {"fine.txt", "fine"}});
    EXPECT_EQ(r.exit_code, 1) << "refused members are not installed";
    EXPECT_NE(r.err.find("wizrun: 5 members refused"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("refused   dir\\member.txt ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dir is a symbolic link"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("longer than 255 characters"), std::string::npos) << r.out;
    EXPECT_EQ(test::read_file(Dir() / "target" / "fine.txt"), "fine");
    // One comparison covers all three links: victim.txt keeps its text, and neither created.txt
    // nor member.txt appears.
    EXPECT_EQ(test::file_tree(outside),
              (std::map<std::string, std::string>{{"victim.txt", "precious"}}));
    EXPECT_FALSE(fs::exists(Dir() / "up.txt"));
}

// As squeeze x, wizrun wrote members into a directory of the target that was made into a link
// to a directory outside after it had been looked at.
TEST_F(Wizrun, NeverInstallsThroughADirectorySwappedForALinkWhileItRuns) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 2000; ++i)
        members.emplace_back("a\\b\\f" + std::to_string(i), "x");
    fs::create_directories(Dir() / "target" / "a" / "b");
    fs::create_directories(Dir() / "outside");
    tool_test::TLinkSwapper swapper(Dir() / "target" / "a" / "b", Dir() / "outside");
    const test::RunResult r = Install(members);
    EXPECT_GT(swapper.Stop(), 0);
    EXPECT_TRUE(fs::is_empty(Dir() / "outside")) << r.err;
}

}  // namespace
