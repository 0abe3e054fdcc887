// expand_test.cpp - ExpandOneFile and TDummy.CheckFile.
#include "primer/expand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/primer/archive_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// The file at path, a path of the class library's (with backslashes).
std::string ReadText(std::string path) {
    // The C++ streams and std::filesystem of a POSIX system take a backslash as an ordinary
    // character of a name, so the separators are turned before the file is opened. The path is
    // taken by value, which leaves the caller's string as it was.
    std::replace(path.begin(), path.end(), '\\', '/');
    return test::read_file(path);
}

using ExpandOneFileTest = ArchiveFileTest;

}  // namespace

// CheckFile gets the offered name in filepath and answers in the same string: the target path for
// the wanted member, an empty string for the others. The request must match the offered name as a
// whole, so "wizard.in" does not take "wizard.ini". The last case asks for just the name offered
// and is still refused, because the scan listed another one. Bytes 0xC4 and 0xE4, one letter in
// two cases in Windows-1252, stay different.
TEST(CheckFile, ComparesWholeNamesFoldingOnlyAToZ) {
    struct Case {
        const char* member;  // as requested
        const char* listed;  // as the scan listed it
        const char* offered;
        bool wanted;
    } cases[] = {
        {"<Temp>\\wizard.ini", "<temp>\\wizard.ini", "<temp>\\wizard.ini", true},
        {"<Temp>\\wizard.ini", "<TEMP>\\WIZARD.INI", "<TEMP>\\WIZARD.INI", true},
        {"<Temp>\\wizard.in", "<temp>\\wizard.ini", "<temp>\\wizard.ini", false},
        {"<Temp>\\wizard.ini", "<temp>\\wizard.ini", "<temp>\\notes.txt", false},
        {"<Temp>\\\xC4.lng", "<temp>\\\xC4.lng", "<temp>\\\xC4.lng", true},
        {"<Temp>\\\xC4.lng", "<temp>\\\xE4.lng", "<temp>\\\xE4.lng", false},
        {"<Temp>\\wizard.ini", "<temp>\\other.ini", "<temp>\\wizard.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " offered " + c.offered);
        // A new object for each case keeps FileList down to that case's single entry; a name left
        // from an earlier case could make a refusal pass.
        TDummy dummy;
        dummy.MemberName = c.member;
        dummy.TargetName = "C:\\TEMP\\target";
        dummy.FileList.Add(c.listed);
        // A copy, because CheckFile overwrites the string it is given.
        std::string filepath = c.offered;
        dummy.CheckFile(filepath, cpmExpand);
        EXPECT_EQ(filepath, c.wanted ? "C:\\TEMP\\target" : "");
    }
}

// The wanted member stands between two others, so the expansion has to skip one before it and one
// after it. It is stored as "WIZRUN.EXE" and requested in small letters, while the file written
// takes its name from the target argument.
TEST_F(ExpandOneFileTest, WritesOnlyTheWantedMemberUnderAnyLetterCase) {
    const std::string archive = Archive("setup.arc", {{"<temp>\\wizard.ini", "[Languages]\n"},
                                                      {"<temp>\\WIZRUN.EXE", "program"},
                                                      {"<temp>\\notes.txt", "read me"}});
    std::vector<std::int32_t> percentages;
    // The callback gets the percentage by reference and only copies it. It also holds percentages
    // by reference, so the vector is declared first and outlives it.
    const TShowProgressEvent progress([&](std::int32_t& p) { percentages.push_back(p); });
    EXPECT_TRUE(ExpandOneFile(archive, "<Temp>\\wizrun.exe", Path("wizrun.exe"), progress));
    EXPECT_EQ(ReadText(Path("wizrun.exe")), "program");
    EXPECT_FALSE(FileExists(Path("wizard.ini")));
    EXPECT_FALSE(FileExists(Path("notes.txt")));
    // Only the range is fixed here, not the number of reports or their order.
    for (std::int32_t p : percentages)
        EXPECT_TRUE(p >= 0 && p <= 100) << p;
}

// The old text has 24 characters and the new one 3, so a target written over without being cut to
// length would still show the old tail.
TEST_F(ExpandOneFileTest, ReplacesAnExistingTarget) {
    const std::string archive = Archive("setup.arc", {{"<temp>\\notes.txt", "new"}});
    test::write_file(dir_ + "/notes.txt", "an older and longer text");
    EXPECT_TRUE(ExpandOneFile(archive, "<Temp>\\notes.txt", Path("notes.txt"), NoProgress));
    EXPECT_EQ(ReadText(Path("notes.txt")), "new");
}

// True means that the expansion met no error, not that a file was written. A caller that needs the
// member must look for the target itself.
TEST_F(ExpandOneFileTest, AMissingMemberWritesNothingAndSucceeds) {
    const std::string archive = Archive("setup.arc", {{"<temp>\\wizard.ini", "x"}});
    EXPECT_TRUE(ExpandOneFile(archive, "<Temp>\\wizard.in", Path("out"), NoProgress));
    EXPECT_FALSE(FileExists(Path("out")));
}

// Under the leak checker this also shows that the scan's member objects are
// freed when the expansion fails.
TEST_F(ExpandOneFileTest, ErrorsBecomeAFalseResultAndLeaveNoMemberObjectBehind) {
    test::write_file(dir_ + "/garbage.arc",
                     "This is no archive at all, but long enough to be read.");
    const std::string good = Archive("good.arc", {{"<temp>\\a.txt", std::string(5000, 'a')}});
    // The same archive with a byte of the member's stored data changed.
    std::string damaged = ReadText(good);
    // The archive has a single member, so a byte this near the end belongs to its data. An XOR
    // with a value other than zero changes the byte whatever it held.
    damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 0x55);
    test::write_file(dir_ + "/damaged.arc", damaged);
    struct Case {
        const char* what;
        std::string archive;
    } cases[] = {
        {"no archive header", Path("garbage.arc")},
        {"a damaged member", Path("damaged.arc")},
        {"a missing archive file", Path("missing.arc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An exception that got out of ExpandOneFile would fail the test as well; the error has to
        // arrive as false.
        EXPECT_FALSE(ExpandOneFile(c.archive, "<Temp>\\a.txt", Path("a.txt"), NoProgress));
        // Clears the target for the next case. The result is ignored, as there may be no file to
        // delete.
        DeleteFile(Path("a.txt"));
    }
}

// What happens to an older file depends on how far the expansion got. With a bad checksum the
// target has already been overwritten, so it is removed and the older text is not brought back.
// Without an archive header, or without the member, the target was never written and "older"
// stays.
TEST_F(ExpandOneFileTest, AFailedExpansionRemovesWhatItWroteAndNothingElse) {
    const std::string good = Archive("good.arc", {{"<temp>\\a.txt", std::string(5000, 'a')}});
    // The same archive with the member's checksum field changed: its data
    // expands in full, and the component keeps that file.
    std::string bad_sum = ReadText(good);
    // The member's name stands unpacked in its header, 25 bytes after the header's start. With the
    // name at offset 100 the header starts at 75, and the byte changed below is 92. The name must
    // be found, or the subtraction starts from npos and gives a useless index.
    const std::size_t header = bad_sum.find("<temp>\\a.txt") - 25;
    // One flipped bit is enough for a mismatch, and the sizes and the data stay as they were, so
    // only the comparison of the sums can fail.
    bad_sum[header + 17] = static_cast<char>(bad_sum[header + 17] ^ 0x01);
    test::write_file(dir_ + "/bad_sum.arc", bad_sum);
    test::write_file(dir_ + "/garbage.arc",
                     "This is no archive at all, but long enough to be read.");
    struct Case {
        const char* what;
        std::string archive;
        std::string member;
        bool existed;  // a file was at the target before
        bool result;
        const char* left;  // the target afterwards; null: no file
    } cases[] = {
        {"a bad checksum", Path("bad_sum.arc"), "<Temp>\\a.txt", false, false, nullptr},
        {"a bad checksum over an older file", Path("bad_sum.arc"), "<Temp>\\a.txt", true, false,
         nullptr},
        {"no archive header", Path("garbage.arc"), "<Temp>\\a.txt", true, false, "older"},
        {"a member the archive lacks", good, "<Temp>\\b.txt", true, true, "older"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the case before left, so that existed alone decides whether there is a file
        // at the target.
        DeleteFile(Path("a.txt"));
        if (c.existed)
            test::write_file(dir_ + "/a.txt", "older");
        EXPECT_EQ(ExpandOneFile(c.archive, c.member, Path("a.txt"), NoProgress), c.result);
        // The null pointer has to be sorted out first: comparing a std::string with a null char
        // pointer is undefined.
        if (c.left == nullptr)
            EXPECT_FALSE(FileExists(Path("a.txt")));
        else
            EXPECT_EQ(ReadText(Path("a.txt")), c.left);
    }
}
