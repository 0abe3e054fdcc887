// files_test.cpp - file services over the host: files, times, attributes,
// directory search, drives.
#include <gtest/gtest.h>

#include <string>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "tests/platform/temp_dir.h"

namespace {

using Files = TempDirTest;

TEST_F(Files, FileStreamCreatesOpensAndReportsErrors) {
    {
        TFileStream out(Path("a.txt"), fmCreate);
        FileReserve(out.Handle(), 1 << 20);
        EXPECT_EQ(out.Size(), 0) << "a reservation leaves the length as it is";
        out.WriteBuffer("abc", 3);
    }
    TFileStream in(Path("a.txt"), fmOpenRead | fmShareExclusive);
    EXPECT_EQ(in.Size(), 3);
    try {
        TFileStream missing(Path("missing.txt"), fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + Path("missing.txt"));
    }
    try {
        TFileStream bad(Path("no\\such\\dir.txt"), fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + Path("no\\such\\dir.txt"));
    }
}

TEST_F(Files, DosDateRoundTripsThroughTheFile) {
    // 1997-06-15 13:45:30 local time.
    const std::int32_t age = static_cast<std::int32_t>(((17u << 9 | 6u << 5 | 15u) << 16) |
                                                       (13u << 11 | 45u << 5 | 15u));
    TFileStream out(Path("t.txt"), fmCreate);
    EXPECT_EQ(FileSetDate(out.Handle(), age), 0);
    EXPECT_EQ(FileGetDate(out.Handle()), age);
    EXPECT_EQ(FileAge(Path("t.txt")), age);
}

TEST_F(Files, ReadOnlyAttributeSetsAndClears) {
    { TFileStream out(Path("r.txt"), fmCreate); }
    EXPECT_EQ(FileGetAttr(Path("r.txt")), faArchive);
    EXPECT_EQ(FileSetAttr(Path("r.txt"), faReadOnly | faArchive), 0);
    EXPECT_EQ(FileGetAttr(Path("r.txt")), faReadOnly | faArchive);
    EXPECT_EQ(FileSetAttr(Path("r.txt"), faArchive), 0);
    EXPECT_EQ(FileGetAttr(Path("r.txt")), faArchive);
    EXPECT_EQ(FileGetAttr(Path("nothing")), -1);
    EXPECT_NE(FileSetAttr(Path("nothing"), 0), 0);
}

TEST_F(Files, DirectorySearchHonoursAttributes) {
    ASSERT_TRUE(CreateDir(Path("Sub")));
    { TFileStream out(Path("file.txt"), fmCreate); }
    TSearchRec rec;
    EXPECT_EQ(FindFirst(Path("Sub"), 0, rec), 2) << "a directory needs faDirectory";
    ASSERT_EQ(FindFirst(Path("Sub"), faDirectory, rec), 0);
    EXPECT_EQ(rec.Name, "Sub");
    EXPECT_EQ(rec.Attr & faDirectory, faDirectory);
    FindClose(rec);

    int found = 0;
    for (int r = FindFirst(Path("*.TXT"), faAnyFile, rec); r == 0; r = FindNext(rec)) {
        EXPECT_EQ(rec.Name, "file.txt");
        ++found;
    }
    FindClose(rec);
    EXPECT_EQ(found, 1);
    EXPECT_NE(FindFirst(Path("nodir\\*"), faAnyFile, rec), 0);
}

TEST_F(Files, DriveLettersAndTheCurrentDirectory) {
#ifdef _WIN32
    // The test directory's path begins with its real drive.
    const std::string drive = dir_.substr(0, 2);
    const std::string qualified = dir_;
#else
    // Every drive letter names the one file system.
    const std::string drive = "C:";
    const std::string qualified = drive + dir_;
#endif
    ASSERT_TRUE(CreateDir(Path("d")));
    EXPECT_TRUE(SetCurrentDir(qualified));
    { TFileStream out(drive + "d\\x.txt", fmCreate); }
    EXPECT_TRUE(FileExists(Path("d\\x.txt")));
    EXPECT_TRUE(FileExists(LowerCase(drive) + qualified.substr(2) + "/d/x.txt"));
    EXPECT_GT(DiskFree(0), 0);
    EXPECT_GT(DiskFree(3), 0);
    EXPECT_EQ(DiskFree(27), -1);
    EXPECT_TRUE(DeleteFile(Path("d\\x.txt")));
    EXPECT_TRUE(RemoveDir(Path("d")));
    EXPECT_TRUE(SetCurrentDir("/"));
}

}  // namespace
