// dirutil_test.cpp - selecting drives, entering and creating directory paths.
//
// POSIX has one drive: a letter and colon selects it and keeps the current directory, and
// "C:\dir" names "/dir". A character other than a letter before the colon names no drive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "keldra/dirutil.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The system reports the current directory with links resolved, so the comparisons below need dir_
// to be such a path too.
std::string cwd() {
    return fs::current_path().string();
}

using DirectoryUtilities = test::CurrentDirTest;

TEST_F(DirectoryUtilities, ChangeDriveAndDirectoryResults) {
    fs::create_directories(HostPath("one/two"));
    struct Case {
        std::string path;
        uint16_t result;
        std::string after;  // the current directory afterwards, relative to the test's
    };
    // Backslashes and slashes both separate, even mixed in one path, and a separator at the end
    // adds no level. A failed change leaves the current directory where it was.
    const Case cases[] = {
        {"", CHDIR_OK, ""},
        {"one", CHDIR_OK, "one"},
        {"one\\two\\", CHDIR_OK, "one/two"},
        {"c:", CHDIR_OK, ""},
        {"C:" + HostPath("one") + "\\two", CHDIR_OK, "one/two"},
        {"missing", CHDIR_NO_DIRECTORY, ""},
        {"1:one", CHDIR_NO_DRIVE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case starts from the test's own directory; otherwise "one" would be looked up
        // inside the directory the case before entered.
        fs::current_path(dir_);
        EXPECT_EQ(change_drive_and_directory(c.path.c_str()), c.result);
        EXPECT_EQ(cwd(), c.after.empty() ? dir_ : HostPath(c.after));
    }
}

TEST_F(DirectoryUtilities, EnterDirectoryPathCreatesTheMissingLevels) {
    fs::create_directory(HostPath("a"));
    // Level a exists, b and c are made on the way. The doubled and the trailing backslash add no
    // level of their own.
    EXPECT_EQ(enter_directory_path("a\\b\\\\c\\"), ENTER_OK);
    EXPECT_EQ(cwd(), HostPath("a/b/c"));
    EXPECT_TRUE(fs::is_directory(HostPath("a/b/c")));
    fs::current_path(dir_);
    EXPECT_EQ(enter_directory_path((HostPath("x") + "/y").c_str()), ENTER_OK);
    EXPECT_EQ(cwd(), HostPath("x/y"));
    // An empty path succeeds and stays in x/y, the directory entered just before.
    EXPECT_EQ(enter_directory_path(""), ENTER_OK);
    EXPECT_EQ(cwd(), HostPath("x/y"));
}

TEST_F(DirectoryUtilities, EnterDirectoryPathFailsBackToWhereItStarted) {
    fs::create_directory(HostPath("a"));
    test::write_file(HostPath("a/file"), "x");
    // The walk enters a, makes new, goes back up through "..", and then fails at file, which is no
    // directory. By then it has moved twice, so ending in dir_ shows that it returns to its start
    // and not just one level up.
    EXPECT_EQ(enter_directory_path("a\\new\\..\\file\\deeper"), ENTER_NO_DIRECTORY);
    EXPECT_EQ(cwd(), dir_);
    EXPECT_TRUE(fs::is_directory(HostPath("a/new"))) << "what was created before stays";
    EXPECT_EQ(enter_directory_path("a\\file\\deeper"), ENTER_NO_DIRECTORY);
    EXPECT_EQ(cwd(), dir_);
    EXPECT_EQ(enter_directory_path("1:a"), ENTER_NO_DRIVE);
    EXPECT_EQ(cwd(), dir_);
}

}  // namespace
