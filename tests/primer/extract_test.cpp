// extract_test.cpp - the target of primer --extract and the expansion of every member into it.
#include "primer/extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/primer/archive_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using ExtractTest = ArchiveFileTest;

}  // namespace

// The second case finds the directory made by the first and the third names one that was there
// before, so an existing directory is no error. A slash at the end of the input does not lead to a
// second backslash.
TEST_F(ExtractTest, MakeExtractTargetMakesTheDirectoryWithItsParentsAndEndsItInABackslash) {
    const std::pair<std::string, std::string> cases[] = {
        {dir_ + "/a/b/c", Backslashed(dir_) + "\\a\\b\\c\\"},
        {dir_ + "/a/b/c/", Backslashed(dir_) + "\\a\\b\\c\\"},
        {dir_, Backslashed(dir_) + "\\"},
    };
    // The directory is looked up under the given name, with forward slashes; the returned form is
    // for the class library's functions.
    for (const auto& [given, target] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(MakeExtractTarget(given), target);
        EXPECT_TRUE(fs::is_directory(given));
    }
}

TEST_F(ExtractTest, MakeExtractTargetSaysWhyItCannotMakeTheDirectory) {
    test::write_file(dir_ + "/file", "a file");
    // The three parts add 303 characters to dir_, over the limit however short dir_ is. Each part
    // alone is only 100 long, a length file systems commonly accept, so the refusal has to come
    // from the check of the whole path.
    const std::string long_path = dir_ + "/" + std::string(100, 'd') + "/" + std::string(100, 'e') +
                                  "/" + std::string(100, 'f');
    const std::pair<std::string, std::string> cases[] = {
        {"", "--extract needs the directory to write the setup files into"},
        {dir_ + "/file/below", "Cannot create the directory " + dir_ + "/file/below"},
        {long_path, "The directory's path is longer than 254 characters: " + long_path},
    };
    for (const auto& [given, message] : cases) {
        SCOPED_TRACE(given);
        try {
            MakeExtractTarget(given);
            // Reached only when nothing was thrown; it records the failure and lets the other
            // cases run.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    // Even the first part is missing, so the length is checked before any parent directory is
    // made.
    EXPECT_FALSE(fs::exists(dir_ + "/" + std::string(100, 'd'))) << "nothing made";
}

// A refused member does not end the run: the one after both refusals is still written. Refusals
// are listed in the archive's order.
TEST_F(ExtractTest, ExpandEveryMemberWritesTheRestAndNamesEachRefusal) {
    const std::string archive = Archive("setup.arc", {{"<temp>\\wizrun.exe", "wizard"},
                                                      {"..\\escaped.txt", "out"},
                                                      {"\\absolute.txt", "out"},
                                                      {"<temp>\\sub/notes.txt", "notes"}});
    const std::string target = MakeExtractTarget(dir_ + "/out");
    std::vector<std::string> refusals;
    ExpandEveryMember(archive, target, NoProgress, refusals);
    const std::string outside =
        ": an absolute name, a drive, \"..\" or a control character could lead outside the "
        "target directory";
    EXPECT_EQ(refusals,
              (std::vector<std::string>{"..\\escaped.txt" + outside, "\\absolute.txt" + outside}));
    // The whole tree is compared, so an extra file fails too. "<temp>" stays a literal directory
    // name, and the slash in "sub/notes.txt" separates like a backslash.
    EXPECT_EQ(test::file_tree(dir_ + "/out"),
              (std::map<std::string, std::string>{{"<temp>/wizrun.exe", "wizard"},
                                                  {"<temp>/sub/notes.txt", "notes"}}));
    // Seen from dir_/out, "..\escaped.txt" would land here, where the tree comparison does not
    // look.
    EXPECT_FALSE(fs::exists(dir_ + "/escaped.txt"));
    EXPECT_FALSE(fs::exists("/absolute.txt"));
}

// Unlike ExpandOneFile, which turns errors into false, this function lets the exception through to
// its caller.
TEST_F(ExtractTest, ExpandEveryMemberRaisesTheComponentsErrors) {
    test::write_file(dir_ + "/damaged.arc",
                     "This is no archive, but it is long enough to be taken for one.");
    const std::string target = MakeExtractTarget(dir_ + "/out");
    std::vector<std::string> refusals;
    EXPECT_THROW(ExpandEveryMember(dir_ + "/damaged.arc", target, NoProgress, refusals), Exception);
    // Refusals are for single members; an unreadable archive adds none.
    EXPECT_TRUE(refusals.empty());
}
