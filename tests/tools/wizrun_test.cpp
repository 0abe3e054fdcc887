// wizrun_test.cpp - the stand-in wizard end to end: it installs a data archive named by a
// parameters file into $WIZRUN_TARGET.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/tool_test.h"

namespace {

namespace fs = std::filesystem;
using tool_test::MakeArchive;

class Wizrun : public tool_test::ToolTest {
  protected:
    // Installs an archive of stored members into Dir()/target, the archive
    // file itself being the data source.
    test::RunResult Install(const std::vector<std::pair<std::string, std::string>>& members) const {
        MakeArchive(Dir() / "data.sqz", members);
        test::write_file(Dir() / "notes.txt", "read me");
        test::write_file(Dir() / "setup.tmp", "");
        test::write_file(
            Dir() / "params.ini",
            "[Params]\nStart=0\nSize=" + std::to_string(fs::file_size(Dir() / "data.sqz")) +
                "\nSource=" + (Dir() / "data.sqz").string() + "\nReadMe=" +
                (Dir() / "notes.txt").string() + "\nTemp=" + (Dir() / "setup.tmp").string() + "\n");
        return RunProgram(WIZRUN_PATH, {"params.ini"},
                          {{"WIZRUN_TARGET", (Dir() / "target").string()}});
    }
};

TEST_F(Wizrun, InstallsTheDataArchive) {
    const test::RunResult r = Install({{"a.txt", "a"}, {"sub\\b.txt", "b"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("wizrun: installed 2 files"), std::string::npos) << r.out;
    EXPECT_EQ(test::file_tree(Dir() / "target"),
              (std::map<std::string, std::string>{{"a.txt", "a"}, {"sub/b.txt", "b"}}));
}

// wizrun expands with the same component as squeeze and followed links
// already in its target directory just the same.
TEST_F(Wizrun, NeverInstallsThroughLinksInTheTarget) {
    const fs::path outside = Dir() / "outside";
    test::write_file(outside / "victim.txt", "precious");
    fs::create_directories(Dir() / "target");
    fs::create_symlink(outside / "victim.txt", Dir() / "target" / "file.txt");
    fs::create_symlink(outside / "created.txt", Dir() / "target" / "dangling.txt");
    fs::create_directory_symlink(outside, Dir() / "target" / "dir");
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
    EXPECT_EQ(test::file_tree(outside),
              (std::map<std::string, std::string>{{"victim.txt", "precious"}}));
    EXPECT_FALSE(fs::exists(Dir() / "up.txt"));
}

}  // namespace
