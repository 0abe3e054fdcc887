// files_test.cpp - file services over the host: files, times, attributes,
// directory search, drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "tests/support/temp_dir.h"

namespace {

using Files = test::TempDirTest;

// The mode given to the constructor picks the exception: a failed open throws EFOpenError, a
// failed create EFCreateError. Both messages carry the path exactly as the caller spelled it,
// backslashes included.
TEST_F(Files, FileStreamCreatesOpensAndReportsErrors) {
    {
        TFileStream out(Path("a.txt"), fmCreate);
        // The reservation of 1 MiB must not show in the size: it reads 0 here and 3 once "abc" is
        // written. The block then ends, so the stream is closed before the same file is opened
        // with fmShareExclusive.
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
        // A create does not make missing parent directories, so this fails because no\such is not
        // there.
        TFileStream bad(Path("no\\such\\dir.txt"), fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + Path("no\\such\\dir.txt"));
    }
}

// The date word is (1997 - 1980) << 9 | 6 << 5 | 15 = 0x22CF and the time word 13 << 11 | 45 << 5
// | 15 = 0x6DAF. Seconds are stored halved, 30 as 15, so an even second is needed for the value to
// come back unchanged.
TEST_F(Files, DosDateRoundTripsThroughTheFile) {
    // 1997-06-15 13:45:30 local time.
    const std::int32_t age = static_cast<std::int32_t>(((17u << 9 | 6u << 5 | 15u) << 16) |
                                                       (13u << 11 | 45u << 5 | 15u));
    TFileStream out(Path("t.txt"), fmCreate);
    EXPECT_EQ(FileSetDate(out.Handle(), age), 0);
    EXPECT_EQ(FileGetDate(out.Handle()), age);
    // Asked by name while the stream is still open, so the date set through the handle must
    // already be on the file and not wait for the close.
    EXPECT_EQ(FileAge(Path("t.txt")), age);
}

TEST_F(Files, ReadOnlyAttributeSetsAndClears) {
    { TFileStream out(Path("r.txt"), fmCreate); }
    // A plain new file reports faArchive rather than 0, which is why the later expectations carry
    // that bit along with faReadOnly.
    EXPECT_EQ(FileGetAttr(Path("r.txt")), faArchive);
    EXPECT_EQ(FileSetAttr(Path("r.txt"), faReadOnly | faArchive), 0);
    EXPECT_EQ(FileGetAttr(Path("r.txt")), faReadOnly | faArchive);
    EXPECT_EQ(FileSetAttr(Path("r.txt"), faArchive), 0);
    EXPECT_EQ(FileGetAttr(Path("r.txt")), faArchive);
    // The two calls report a missing file differently: reading gives -1 in place of the
    // attributes, setting gives a nonzero error code.
    EXPECT_EQ(FileGetAttr(Path("nothing")), -1);
    EXPECT_NE(FileSetAttr(Path("nothing"), 0), 0);
}

TEST_F(Files, DirectorySearchHonoursAttributes) {
    ASSERT_TRUE(CreateDir(Path("Sub")));
    { TFileStream out(Path("file.txt"), fmCreate); }
    TSearchRec rec;
    // The result is an error code, 2 being "file not found". The search did not start, so there is
    // nothing to pass to FindClose.
    EXPECT_EQ(FindFirst(Path("Sub"), 0, rec), 2) << "a directory needs faDirectory";
    ASSERT_EQ(FindFirst(Path("Sub"), faDirectory, rec), 0);
    EXPECT_EQ(rec.Name, "Sub");
    EXPECT_EQ(rec.Attr & faDirectory, faDirectory);
    FindClose(rec);

    int found = 0;
    // The mask is in capitals and the file's name is not, so matching has to ignore case.
    // FindFirst already delivers the first entry, hence the body runs before FindNext; Sub does
    // not fit the mask and the count stays 1.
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
    // The drive is put before a host path that has none, so the same string operations below work
    // on both kinds of host.
    const std::string qualified = drive + dir_;
#endif
    ASSERT_TRUE(CreateDir(Path("d")));
    // The create that follows uses drive + "d\x.txt", with no separator after the colon. Such a
    // path is relative to the current directory of the drive, so it lands in the test's directory
    // only because of this call.
    EXPECT_TRUE(SetCurrentDir(qualified));
    { TFileStream out(drive + "d\\x.txt", fmCreate); }
    EXPECT_TRUE(FileExists(Path("d\\x.txt")));
    // substr(2) takes off the drive in capitals so that the small letter can stand in its place;
    // the forward slashes check that both separators are accepted in one path.
    EXPECT_TRUE(FileExists(LowerCase(drive) + qualified.substr(2) + "/d/x.txt"));
    EXPECT_GT(DiskFree(0), 0);
    // Drives are counted from 1 for A, so 3 is C, while 0 asks about the current drive. 27 lies
    // one past Z and gives -1.
    EXPECT_GT(DiskFree(3), 0);
    EXPECT_EQ(DiskFree(27), -1);
    EXPECT_TRUE(DeleteFile(Path("d\\x.txt")));
    EXPECT_TRUE(RemoveDir(Path("d")));
    // The current directory belongs to the whole process. It is moved out of the test's directory
    // before that is torn down, and so that later tests do not start inside it.
    EXPECT_TRUE(SetCurrentDir("/"));
}

// On POSIX hosts a file open for reading was truncated by a create of its
// name (an archive expanding a member of its own name lost its data); Windows
// refuses such a create by the share modes.
TEST_F(Files, CreateFailsForAFileThisProcessHasOpenForReading) {
    { TFileStream(Path("a.txt"), fmCreate).WriteBuffer("abc", 3); }
    for (const std::uint16_t mode : {fmCreate, fmCreateNoFollow}) {
        SCOPED_TRACE(mode == fmCreate ? "fmCreate" : "fmCreateNoFollow");
        {
            TFileStream reader(Path("a.txt"), fmOpenRead | fmShareDenyNone);
            // The reader shares everything, so the refusal does not depend on its share mode. The
            // size checked afterwards shows that the failed create did not empty the file first.
            EXPECT_THROW(TFileStream(Path("a.txt"), mode), EFCreateError);
            // The same file under another spelling: comparing path strings would not be enough to
            // find that it is open.
            EXPECT_THROW(TFileStream(Path(".\\a.txt"), mode), EFCreateError) << "another name";
            EXPECT_EQ(reader.Size(), 3);
        }
        // The temporary stream closes at the end of the statement. It also leaves three bytes in
        // the file again for the next mode's reader.
        TFileStream(Path("a.txt"), mode).WriteBuffer("abc", 3);  // once closed, it is created
    }
    const THandle writer = FileOpen(Path("a.txt"), fmOpenWrite | fmShareDenyNone);
    ASSERT_NE(writer, kInvalidHandle);
#ifndef _WIN32
    EXPECT_NO_THROW(TFileStream(Path("a.txt"), fmCreate)) << "only readers hold a file";
#endif
    FileClose(writer);
}

TEST_F(Files, LinksAreToldApartAndNotCreatedThrough) {
    namespace fs = std::filesystem;
    {
        TFileStream(Path("victim.txt"), fmCreate).WriteBuffer("precious", 8);
    }
    std::error_code error;
    fs::create_symlink(fs::path(dir_) / "victim.txt", fs::path(dir_) / "link.txt", error);
    // Making a link can need a privilege or a file system that supports it, so failure here skips
    // the test instead of failing it.
    if (error)
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    fs::create_symlink(fs::path(dir_) / "none.txt", fs::path(dir_) / "dangling.txt", error);
    fs::create_directory(fs::path(dir_) / "dir");
    fs::create_directory_symlink(fs::path(dir_) / "dir", fs::path(dir_) / "dirlink", error);
    struct Case {
        const char* name;
        bool link;
    };
    // A dangling link still counts as a link, so the entry itself is examined and not its target.
    // A name that does not exist is simply not a link.
    const Case cases[] = {{"link.txt", true},    {"dangling.txt", true}, {"dirlink", true},
                          {"victim.txt", false}, {"dir", false},         {"none", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileIsLink(Path(c.name)), c.link);
    }
    EXPECT_THROW(TFileStream(Path("link.txt"), fmCreateNoFollow), EFCreateError);
    EXPECT_THROW(TFileStream(Path("dangling.txt"), fmCreateNoFollow), EFCreateError);
    // Without a link in the way, fmCreateNoFollow replaces an existing file as fmCreate does: the
    // 8 bytes of "precious" become the 3 of "new".
    TFileStream(Path("victim.txt"), fmCreateNoFollow).WriteBuffer("new", 3);
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "none.txt"));
    EXPECT_EQ(fs::file_size(fs::path(dir_) / "victim.txt"), 3u);
    // A link the caller made himself is written through by a plain create.
    TFileStream(Path("link.txt"), fmCreate).WriteBuffer("through", 7);
    EXPECT_EQ(fs::file_size(fs::path(dir_) / "victim.txt"), 7u);
}

TEST_F(Files, FilesBelowADirectoryAreMadeChangedAndRemoved) {
    namespace fs = std::filesystem;
    // The base is passed with its closing separator; the failed paths checked below are formed by
    // appending the relative part directly to it.
    const std::string base = Path("base") + "\\";
    ASSERT_TRUE(CreateDir(Path("base")));
    EXPECT_EQ(ForceDirectoriesBelow(base, "a\\new/deep"), 0);
    EXPECT_EQ(ForceDirectoriesBelow(base, "a\\new\\deep\\"), 0) << "made already";
    EXPECT_EQ(ForceDirectoriesBelow(base, ""), 0);
    EXPECT_EQ(FileGetAttr(Path("base\\a\\new\\deep")) & faDirectory, faDirectory);
    // A "." component is passed over, and the create below passes over a doubled separator, so
    // both spellings reach the same m.txt.
    const THandle made = FileCreateBelow(base, "a\\new\\.\\deep\\m.txt");
    ASSERT_NE(made, kInvalidHandle);
    EXPECT_EQ(FileWrite(made, "member", 6), 6);
    FileClose(made);
    EXPECT_EQ(FileAge(Path("base\\a\\new\\deep\\m.txt")) != -1, true);
    const THandle again = FileCreateBelow(base, "a/new//deep/m.txt");
    ASSERT_NE(again, kInvalidHandle) << "an existing file is replaced";
    // Seeking to the end returns the length, so 0 means the six bytes of "member" are gone.
    EXPECT_EQ(FileSeek(again, 0, soFromEnd), 0) << "and emptied";
    FileClose(again);
    EXPECT_EQ(FileSetAttrBelow(base, "a\\new\\deep\\m.txt", faReadOnly | faArchive), 0);
    EXPECT_EQ(FileGetAttr(Path("base\\a\\new\\deep\\m.txt")), faReadOnly | faArchive);
    EXPECT_EQ(FileSetAttrBelow(base, "a\\new\\deep\\m.txt", faArchive), 0);
    {
        TFileStream reader(Path("base\\a\\new\\deep\\m.txt"), fmOpenRead | fmShareDenyNone);
        EXPECT_EQ(FileCreateBelow(base, "a\\new\\deep\\m.txt"), kInvalidHandle)
            << "a file this process reads is not emptied under it";
    }
    EXPECT_TRUE(DeleteFileBelow(base, "a\\new\\deep\\m.txt"));
    EXPECT_FALSE(DeleteFileBelow(base, "a\\new\\deep\\m.txt"));
    EXPECT_EQ(FileAge(Path("base\\a\\new\\deep\\m.txt")), -1);

    // What cannot be made names the directory that failed; a path that leaves base, or
    // through a file, is refused, and nothing is made outside.
    { TFileStream(Path("base\\file"), fmCreate).WriteBuffer("x", 1); }
    std::string failed;
    EXPECT_NE(ForceDirectoriesBelow(base, "file\\sub\\deeper", &failed), 0);
    // The first component that cannot be a directory is reported, not the deepest one asked for.
    EXPECT_EQ(failed, base + "file");
    // The first ".." only returns from a to the base; the second would step above it, and that
    // makes the whole path refused.
    EXPECT_NE(ForceDirectoriesBelow(base, "a\\..\\..\\up"), 0);
    EXPECT_EQ(FileGetAttr(Path("up")), -1);
    EXPECT_EQ(FileCreateBelow(base, "a\\"), kInvalidHandle) << "a directory";
    EXPECT_FALSE(DeleteFileBelow(base, "a\\"));
    // Two paths climb out of the base, the empty one names no file, one passes through a regular
    // file and the last needs a directory that is missing. FileCreateBelow does not make that
    // directory; ForceDirectoriesBelow has to be called first.
    for (const char* below :
         {"..\\up.txt", "a\\..\\..\\up.txt", "", "file\\x.txt", "none\\x.txt"}) {
        SCOPED_TRACE(below);
        EXPECT_EQ(FileCreateBelow(base, below), kInvalidHandle);
        EXPECT_NE(FileSetAttrBelow(base, below, faArchive), 0);
        EXPECT_FALSE(DeleteFileBelow(base, below));
    }
    EXPECT_EQ(FileGetAttr(Path("up.txt")), -1);
    EXPECT_EQ(FileGetAttr(Path("base\\none")), -1);
}

// The directory of a member, looked at once and then opened again by its path, could be
// swapped for a link in between, and files landed wherever it pointed.
TEST_F(Files, FilesBelowADirectoryAreNeverReachedThroughALink) {
    namespace fs = std::filesystem;
    const fs::path root(HostPath("base"));
    const fs::path outside(HostPath("outside"));
    fs::create_directories(root / "a");
    fs::create_directories(outside);
    { TFileStream(Path("outside\\victim.txt"), fmCreate).WriteBuffer("precious", 8); }
    std::error_code error;
    fs::create_directory_symlink(outside, root / "a" / "ln", error);
    if (error)
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    fs::create_symlink(outside / "victim.txt", root / "a" / "f.txt", error);
    fs::create_directory_symlink(root / "a", root / "top", error);
    ASSERT_FALSE(error) << error.message();
    const std::string base = Path("base") + "\\";
    std::string failed;
    EXPECT_NE(ForceDirectoriesBelow(base, "a\\ln\\made", &failed), 0);
    EXPECT_EQ(failed, base + "a\\ln");
    EXPECT_NE(ForceDirectoriesBelow(base, "top\\made", &failed), 0);
    EXPECT_EQ(failed, base + "top");
    // The first three paths meet a link on the way, to an existing file, a new one and a place
    // within the base; in the last the file itself is the link. Setting faReadOnly would leave a
    // mark on victim.txt if a link were followed.
    for (const char* below : {"a\\ln\\victim.txt", "a\\ln\\new.txt", "top\\f.txt", "a\\f.txt"}) {
        SCOPED_TRACE(below);
        EXPECT_EQ(FileCreateBelow(base, below), kInvalidHandle);
        EXPECT_NE(FileSetAttrBelow(base, below, faReadOnly), 0);
    }
    EXPECT_FALSE(DeleteFileBelow(base, "a\\ln\\victim.txt"));
    EXPECT_FALSE(DeleteFileBelow(base, "top\\f.txt"));
    // A link in the file's own place is removed itself, not what it points to.
    EXPECT_TRUE(DeleteFileBelow(base, "a\\f.txt"));
    EXPECT_FALSE(fs::is_symlink(root / "a" / "f.txt"));
    EXPECT_EQ(FileGetAttr(Path("outside\\victim.txt")), faArchive) << "not made read-only";
    std::vector<std::string> names;
    // The listing is recursive and complete, so a stray "made" directory or new.txt would show up;
    // the size of 8 then rules out that victim.txt was emptied.
    for (const auto& entry : fs::recursive_directory_iterator(outside))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(fs::file_size(outside / "victim.txt"), 8u);
}

TEST_F(Files, DiskFreeForAsksWhereThePathWouldBeWritten) {
#ifdef _WIN32
    // The drive of the letter, or the current one; a drive that is not there gives -1.
    struct Case {
        std::string path;
        bool known;
    };
    const std::string drive = dir_.substr(0, 2);
    // The paths need not exist, since only the drive matters. Those without a letter use the
    // current drive; "1:" is not a drive letter, and Q: is expected to be absent.
    const Case cases[] = {
        {dir_ + "\\new\\x.txt", true},
        {LowerCase(drive) + "x.txt", true},
        {"x.txt", true},
        {"\\x.txt", true},
        {"1:x", false},
        {"Q:\\x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DiskFreeFor(c.path) >= 0, c.known);
    }
#else
    // From a directory of 0 free bytes, a path elsewhere is asked about where it lies.
    ASSERT_TRUE(SetCurrentDir("/proc"));
    // The checks need a current directory with 0 free bytes, so that an answer taken from the
    // wrong place is told apart from one for the path.
    if (DiskFree(0) != 0)
        GTEST_SKIP() << "/proc has free bytes here";
    EXPECT_EQ(DiskFreeFor("x.txt"), 0) << "relative: the current directory";
    EXPECT_EQ(DiskFreeFor("no\\such\\x.txt"), 0);
    // Missing directories, the test directory itself and a drive prefix must all lead to the file
    // system of the test's directory; falling back to the current directory would give 0.
    for (const std::string& path :
         {Path("x.txt"), Path("new\\deeper\\x.txt"), Path(""), dir_, "C:" + Path("x.txt")}) {
        SCOPED_TRACE(path);
        EXPECT_GT(DiskFreeFor(path), 0);
    }
    EXPECT_TRUE(SetCurrentDir("/"));
#endif
}

}  // namespace
