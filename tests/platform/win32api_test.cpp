// win32api_test.cpp - the POSIX Win32 layer's contracts that keldra relies on: DOS times,
// local time, file times, attributes, directories and files below a base, current
// directories and formatting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/win32api.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A time zone 5:30 east of UTC, without daylight saving.
constexpr const char* ZONE = "KLD-5:30";
// 19800 seconds, local time minus UTC. The sign is the opposite of the one in ZONE, because POSIX
// zone strings count hours west of UTC as positive.
constexpr long ZONE_OFFSET = 5 * 3600 + 30 * 60;

// Joins the two halves into a count of 100-nanosecond ticks since 1601, cuts it to whole seconds
// and moves the start to 1970, which lies 11644473600 seconds later.
long long seconds_of(const FILETIME& ft) {
    const auto ticks = static_cast<long long>(
        (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return ticks / 10000000 - 11644473600LL;
}

TEST(DosDateTime, ConvertsValidAndRefusesImpossibleValues) {
    struct Case {
        WORD date, time;
        bool valid;
        long long seconds;  // since 1970, as if UTC
    };
    // A DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day below; a
    // time packs hours from bit 11, minutes from bit 5 and seconds halved. So 0x0021 is month 1,
    // day 1 of 1980, and 28 in the second case stands for 56 seconds. The refused values fit their
    // bit fields but name no real date or time, such as 30 for 60 seconds.
    static const Case cases[] = {
        {0x0021, 0x0000, true, 315532800},  // 1980-01-01 00:00:00
        {(23 << 9) | (4 << 5) | 15, (12 << 11) | (34 << 5) | 28, true, 1050410096},
        {(20 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, true, 951868798},  // leap day
        {(127 << 9) | (12 << 5) | 31, 0, true, 4354732800},                         // 2107-12-31
        {(21 << 9) | (2 << 5) | 29, 0, false, 0},  // 2001 has no Feb 29
        {(21 << 9) | (13 << 5) | 1, 0, false, 0},
        {(21 << 9) | (0 << 5) | 1, 0, false, 0},
        {(21 << 9) | (1 << 5) | 0, 0, false, 0},
        {0x0021, (24 << 11), false, 0},
        {0x0021, (60 << 5), false, 0},
        {0x0021, 30, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.date) + " " + std::to_string(c.time));
        FILETIME ft{};
        EXPECT_EQ(DosDateTimeToFileTime(c.date, c.time, &ft) != FALSE, c.valid);
        if (c.valid) {
            EXPECT_EQ(seconds_of(ft), c.seconds);
        }
    }
}

// Makes zone the time zone of the process while it lives.
class ScopedZone {
  public:
    // The old value is copied before setenv, which may invalidate the pointer that getenv gave.
    // tzset makes the C library take up the new zone.
    explicit ScopedZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        saved_ = had_ ? old : "";
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the old state, unsetting TZ if it was unset before: an empty TZ is not the same as
    // none. Without the second tzset later tests could still run in this zone.
    ~ScopedZone() {
        if (had_) {
            ::setenv("TZ", saved_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

  private:
    // Tells a TZ that was unset from one that was empty, as saved_ is "" for both.
    bool had_;
    std::string saved_;
};

TEST(SystemTime, FieldsAndFileTimesConvertBothWays) {
    // The third field is the day of the week, so the day of the month comes fourth.
    const SYSTEMTIME leap{2004, 2, 0, 29, 23, 59, 58, 125};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&leap, &ft));
    // seconds_of drops the 125 milliseconds, so they are checked only on the way back.
    EXPECT_EQ(seconds_of(ft), 1078099198);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2004);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wDayOfWeek, 0) << "a Sunday";
    EXPECT_EQ(back.wHour, 23);
    EXPECT_EQ(back.wMinute, 59);
    EXPECT_EQ(back.wSecond, 58);
    EXPECT_EQ(back.wMilliseconds, 125);
    // February 29 in a common year, month 13 and hour 24: each breaks a different field's range.
    for (const SYSTEMTIME& bad :
         {SYSTEMTIME{2003, 2, 0, 29, 0, 0, 0, 0}, SYSTEMTIME{2003, 13, 0, 1, 0, 0, 0, 0},
          SYSTEMTIME{2003, 1, 0, 1, 24, 0, 0, 0}}) {
        EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    }
}

// Each local time is converted with the offset in force at that time, not today's.
TEST(LocalTime, TakesTheOffsetInForceAtThatDate) {
    struct Case {
        const char* zone;
        WORD month;
        long offset;  // local time minus UTC, in seconds
    };
    static const Case cases[] = {
        {ZONE, 1, ZONE_OFFSET},
        {ZONE, 7, ZONE_OFFSET},
        {"America/New_York", 1, -5 * 3600},
        {"America/New_York", 7, -4 * 3600},
        {"Europe/Berlin", 12, 3600},
        {"Europe/Berlin", 4, 2 * 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " month " + std::to_string(c.month));
        const ScopedZone zone(c.zone);
        // The 15th at midday keeps clear of the days on which clocks change, when a local time can
        // be missing or ambiguous.
        const SYSTEMTIME local{2003, c.month, 0, 15, 12, 34, 56, 0};
        SYSTEMTIME utc{};
        // A null zone means the current one, which ScopedZone has just set.
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
        FILETIME local_ft{};
        FILETIME utc_ft{};
        // Both times are converted as though they were UTC, so their difference is the offset
        // alone. In New York in January 12:34:56 local is 17:34:56 UTC, and the difference is
        // -18000.
        ASSERT_TRUE(SystemTimeToFileTime(&local, &local_ft));
        ASSERT_TRUE(SystemTimeToFileTime(&utc, &utc_ft));
        EXPECT_EQ(seconds_of(local_ft) - seconds_of(utc_ft), c.offset);
    }
}

using Win32Files = test::CurrentDirTest;

TEST_F(Win32Files, SetFileTimeSetsTheModificationTime) {
    test::write_file(HostPath("f"), "x");
    FILETIME ft{};
    ASSERT_TRUE(DosDateTimeToFileTime(0x0021, 0, &ft));
    // OPEN_EXISTING must neither create a missing file nor, below, hand out a handle for a
    // directory.
    EXPECT_EQ(CreateFileA("missing", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    fs::create_directory(HostPath("d"));
    EXPECT_EQ(
        CreateFileA("d", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
        INVALID_HANDLE_VALUE);
    const HANDLE h =
        CreateFileA("f", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(h, &ft, &ft, &ft));
    EXPECT_TRUE(CloseHandle(h));
    // The modification time is read after the handle is closed. The value is 1980-01-01 00:00:00,
    // what the DOS date 0x0021 means when read as UTC.
    EXPECT_EQ(test::mtime_of(HostPath("f")), 315532800);
}

TEST_F(Win32Files, AttributesAndReadOnlyFiles) {
    test::write_file(HostPath("f"), "x");
    fs::create_directory(HostPath("d"));
    EXPECT_EQ(GetFileAttributesA("f"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesA("d"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(SetFileAttributesA("f", FILE_ATTRIBUTE_READONLY));
    // The archive bit is reported although only the read-only one was set.
    EXPECT_EQ(GetFileAttributesA("f"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    // Windows refuses to delete a read-only file. A plain POSIX unlink would not, since it goes by
    // the permissions of the directory, so the layer has to refuse by itself.
    EXPECT_FALSE(DeleteFileA("f"));
    // FILE_ATTRIBUTE_NORMAL takes the read-only state away again, and the deletion then succeeds.
    EXPECT_TRUE(SetFileAttributesA("f", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA("f"));
    EXPECT_FALSE(DeleteFileA("d"));
    // The link leads to the root directory, so a call that followed it would aim at the root's
    // permissions. Deleting it removes the link only.
    fs::create_symlink("/", HostPath("link"));
    EXPECT_FALSE(SetFileAttributesA("link", FILE_ATTRIBUTE_READONLY)) << "never the link's target";
    EXPECT_TRUE(DeleteFileA("link"));
}

// A symbolic link is reported as the reparse point it is on Windows, never followed.
TEST_F(Win32Files, LinksAreReparsePointsAndAreNotFollowed) {
    test::write_file(HostPath("f"), "target");
    fs::create_directory(HostPath("d"));
    fs::create_symlink("f", HostPath("to_file"));
    fs::create_directory_symlink("d", HostPath("to_dir"));
    fs::create_symlink("missing", HostPath("dangling"));
    EXPECT_EQ(GetFileAttributesA("to_file"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesA("to_dir"),
              FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    // Whether a link counts as a directory depends on its target; one whose target is missing is
    // reported like a link to a file.
    EXPECT_EQ(GetFileAttributesA("dangling"),
              FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE);
    // CREATE_NEW never creates through a link; FILE_FLAG_OPEN_REPARSE_POINT opens no link.
    for (const char* link : {"to_file", "dangling"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(CreateFileA(link, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr),
                  INVALID_HANDLE_VALUE);
    }
    // Creating through the dangling link would have made its target, so the target's absence shows
    // that the link was not followed.
    EXPECT_FALSE(fs::exists(HostPath("missing")));
    EXPECT_EQ(CreateFileA("to_file", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(test::read_file(HostPath("f")), "target");
}

// CREATE_NEW fails at once on any name that is taken, a FIFO among them (whose plain open
// would wait for a writer), and leaves what stands there as it was.
TEST_F(Win32Files, CreateNewFailsAtOnceOnANameThatIsTaken) {
    test::write_file(HostPath("file"), "old");
    fs::create_directory(HostPath("dir"));
    ASSERT_EQ(::mkfifo(HostPath("fifo").c_str(), 0600), 0);
    for (const char* name : {"file", "dir", "fifo"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr),
                  INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(test::read_file(HostPath("file")), "old");
    EXPECT_TRUE(fs::is_fifo(HostPath("fifo")));
}

TEST_F(Win32Files, WriteFileStoresEveryByte) {
    const HANDLE h =
        CreateFileA("new", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The size is large enough that a write ending early would show, both in the count and in the
    // content read back.
    const std::string data(100000, 'w');
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(test::read_file(HostPath("new")), data);
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, data.data(), 1, &written, nullptr));
    // The count still held 100000 from the write before, so a failed write has to set it to 0
    // itself.
    EXPECT_EQ(written, 0u);
}

TEST_F(Win32Files, CurrentDirectoryAndDriveForms) {
    fs::create_directory(HostPath("sub"));
    char buffer[MAX_PATH];
    // On success the result leaves out the terminator; when the buffer is too small it is the size
    // needed with the terminator, hence one more below, and the buffer is left as an empty string.
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), dir_.size());
    EXPECT_EQ(std::string(buffer), dir_);
    EXPECT_EQ(GetCurrentDirectoryA(4, buffer), dir_.size() + 1) << "too small: the size needed";
    EXPECT_STREQ(buffer, "");
    // A drive without a path names the current directory, so nothing changes. The drive letter is
    // accepted in either case and backslashes separate directories.
    EXPECT_TRUE(SetCurrentDirectoryA("C:"));
    EXPECT_EQ(fs::current_path().string(), dir_);
    EXPECT_TRUE(SetCurrentDirectoryA(("c:" + dir_ + "\\sub").c_str()));
    EXPECT_EQ(fs::current_path().string(), HostPath("sub"));
    // Run from within sub, this goes up and back into it, so the directory stays the same. The two
    // failures that follow must not move it either.
    EXPECT_TRUE(SetCurrentDirectoryA("..\\sub\\"));
    EXPECT_FALSE(SetCurrentDirectoryA(""));
    EXPECT_FALSE(SetCurrentDirectoryA("missing"));
    EXPECT_EQ(fs::current_path().string(), HostPath("sub"));
}

// Makes mask the process's umask while it lives.
class ScopedUmask {
  public:
    // umask returns the mask it replaces, so one call both sets the new one and saves the old.
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t saved_;
};

// Uses lstat, so a link would give its own mode and not its target's. The setuid, setgid and
// sticky bits are kept in the result so that a test can see them. A missing path gives 0, which
// none of the expected modes equals.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The bits each directory is made with below a base: those its caller gives, masked by the
// umask and never special; a directory that was there keeps its own.
DWORD made_bits(LPCSTR path, std::size_t length) {
    // Only the first length characters name the directory being made, counted from the base: for
    // "a\\b\\c" these are "a", "a\\b" and then the whole.
    const std::string made(path, length);
    if (made == "a") {
        return 0750;
    }
    // Under the umask 027 used below, 04777 loses its setuid bit and becomes 0750, and 0711
    // becomes 0710.
    return made == "a\\b" ? 04777 : 0711;
}

TEST_F(Win32Files, DirectoriesMadeBeneathTakeTheBitsTheyAreMadeWith) {
    // Set before anything is created, since the expected modes depend on it. Its life ends with
    // the test, so later tests get the old mask back.
    const ScopedUmask mask(027);
    fs::create_directories(HostPath("base/kept"));
    // Set outright because the umask would have left 0750. 0755 is a mode that neither the umask
    // nor made_bits could produce, so finding it at the end proves that the existing directory was
    // left alone.
    fs::permissions(HostPath("base/kept"), fs::perms(0755));
    BeneathDirectory base{};
    ASSERT_TRUE(OpenBaseDirectoryU(HostPath("base").c_str(), &base));
    BeneathDirectory dir{};
    ASSERT_EQ(OpenDirectoryBeneathU(&base, "a\\b\\c", TRUE, made_bits, &dir), BENEATH_OK);
    // dir is filled anew by each call, so it is closed before the next one, and the base after all
    // that were opened from it.
    CloseDirectoryBeneathU(&dir);
    ASSERT_EQ(OpenDirectoryBeneathU(&base, "kept\\d", TRUE, made_bits, &dir), BENEATH_OK);
    CloseDirectoryBeneathU(&dir);
    ASSERT_EQ(OpenDirectoryBeneathU(&base, "e", TRUE, nullptr, &dir), BENEATH_OK);
    CloseDirectoryBeneathU(&dir);
    CloseDirectoryBeneathU(&base);
    EXPECT_EQ(mode_of(HostPath("base/a")), 0750u);
    EXPECT_EQ(mode_of(HostPath("base/a/b")), 0750u) << "no setuid, masked";
    EXPECT_EQ(mode_of(HostPath("base/a/b/c")), 0710u);
    EXPECT_EQ(mode_of(HostPath("base/kept")), 0755u);
    EXPECT_EQ(mode_of(HostPath("base/kept/d")), 0710u);
    EXPECT_EQ(mode_of(HostPath("base/e")), 0750u) << "the usual bits, masked";
}

// A directory kept open for a file before is taken again by its path for the next file: one
// swapped for a link is met as the link, one swapped for another directory gets the file,
// which the directory kept does not hold.
TEST_F(Win32Files, AFileMadeAgainTakesThePathOfItsDirectoryAgain) {
    fs::create_directories(HostPath("base/a/b"));
    fs::create_directories(HostPath("outside"));
    BeneathDirectory base{};
    ASSERT_TRUE(OpenBaseDirectoryU(HostPath("base").c_str(), &base));
    BeneathDirectory dir{};
    ASSERT_EQ(OpenDirectoryBeneathU(&base, "a\\b", FALSE, nullptr, &dir), BENEATH_OK);
    HANDLE file = INVALID_HANDLE_VALUE;
    ASSERT_EQ(CreateFileBeneathAgainU(&base, &dir, "a\\b", "one", 0644, &file), BENEATH_OK);
    CloseHandle(file);
    EXPECT_TRUE(fs::exists(HostPath("base/a/b/one")));
    // The name is taken now, so the second attempt fails and gives no handle to close.
    EXPECT_EQ(CreateFileBeneathAgainU(&base, &dir, "a\\b", "one", 0644, &file), BENEATH_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    // An open directory follows its inode and not its name, so dir now stands for base/a/moved,
    // while the path a\b leads to whatever is put there next.
    fs::rename(HostPath("base/a/b"), HostPath("base/a/moved"));
    fs::create_directory_symlink(HostPath("outside"), HostPath("base/a/b"));
    // The link is told apart from an ordinary failure by a result of its own, and the empty
    // directory outside shows that nothing was written through it.
    EXPECT_EQ(CreateFileBeneathAgainU(&base, &dir, "a\\b", "two", 0644, &file), BENEATH_LINK);
    EXPECT_TRUE(fs::is_empty(HostPath("outside")));

    fs::remove(HostPath("base/a/b"));
    fs::create_directory(HostPath("base/a/b"));
    ASSERT_EQ(CreateFileBeneathAgainU(&base, &dir, "a\\b", "three", 0644, &file), BENEATH_OK);
    CloseHandle(file);
    EXPECT_TRUE(fs::exists(HostPath("base/a/b/three")));
    // File "three" went into the new base/a/b, but dir still means the moved directory, which
    // holds only "one".
    EXPECT_FALSE(MoveFileBeneathU(&dir, "three", "four")) << "the directory kept is the moved one";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(FinishFileBeneathU(&dir, "one", 0)) << "POSIX keeps no attributes to give";
    CloseDirectoryBeneathU(&dir);
    CloseDirectoryBeneathU(&base);
    EXPECT_TRUE(fs::is_empty(HostPath("outside")));
}

TEST(Wsprintf, FormatsLikePrintfUpToItsLimit) {
    char buffer[2048];
    // The result counts characters without the terminator: 5 + 3 + 1 + 9 for the values, 3 bars
    // and the percent sign make 22.
    EXPECT_EQ(wsprintfA(buffer, "%5d|%-3s|%c|%ld%%", 42, "ab", 'x', 123456789L), 22);
    EXPECT_STREQ(buffer, "   42|ab |x|123456789%");
    const std::string long_text(1500, 'y');
    // The buffer has room for all 1500 characters, so the cut at 1023 is wsprintfA's own limit,
    // 1024 with the terminator.
    EXPECT_EQ(wsprintfA(buffer, "%s", long_text.c_str()), 1023);
    EXPECT_EQ(std::string(buffer), long_text.substr(0, 1023));
}

TEST(Strings, CompareAndCopy) {
    char buffer[8];
    EXPECT_EQ(lstrcpyA(buffer, "abc"), buffer);
    EXPECT_EQ(lstrcmpA(buffer, "abc"), 0);
    EXPECT_LT(lstrcmpA("abc", "abd"), 0);
    // The first differing character decides, not the length.
    EXPECT_GT(lstrcmpA("b", "abc"), 0);
    // Exactly 1 is expected here, not merely a positive number such as the difference of the two
    // characters.
    EXPECT_EQ(lstrcmpA(buffer, ""), 1);
}

}  // namespace
