// win32api_test.cpp - the POSIX Win32 layer's contracts that keldra relies on: DOS times,
// local time, file times, attributes, current directories and formatting.
#include <gtest/gtest.h>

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
constexpr long ZONE_OFFSET = 5 * 3600 + 30 * 60;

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

TEST(LocalFileTime, AppliesTheTimeZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TZ", ZONE, 1);
    ::tzset();
    FILETIME local{};
    FILETIME utc{};
    ASSERT_TRUE(DosDateTimeToFileTime((23 << 9) | (4 << 5) | 15, (12 << 11), &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    EXPECT_EQ(seconds_of(local) - seconds_of(utc), ZONE_OFFSET);
    if (old != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

using Win32Files = test::CurrentDirTest;

TEST_F(Win32Files, SetFileTimeSetsTheModificationTime) {
    test::write_file(HostPath("f"), "x");
    FILETIME ft{};
    ASSERT_TRUE(DosDateTimeToFileTime(0x0021, 0, &ft));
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
    EXPECT_EQ(test::mtime_of(HostPath("f")), 315532800);
}

TEST_F(Win32Files, AttributesAndReadOnlyFiles) {
    test::write_file(HostPath("f"), "x");
    fs::create_directory(HostPath("d"));
    EXPECT_EQ(GetFileAttributesA("f"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesA("d"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(SetFileAttributesA("f", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA("f"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(DeleteFileA("f"));
    EXPECT_TRUE(SetFileAttributesA("f", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA("f"));
    EXPECT_FALSE(DeleteFileA("d"));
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
    EXPECT_EQ(GetFileAttributesA("dangling"),
              FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE);
    // CREATE_NEW never creates through a link; FILE_FLAG_OPEN_REPARSE_POINT opens no link.
    for (const char* link : {"to_file", "dangling"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(CreateFileA(link, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr),
                  INVALID_HANDLE_VALUE);
    }
    EXPECT_FALSE(fs::exists(HostPath("missing")));
    EXPECT_EQ(CreateFileA("to_file", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(test::read_file(HostPath("f")), "target");
}

TEST_F(Win32Files, WriteFileStoresEveryByte) {
    const HANDLE h =
        CreateFileA("new", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string data(100000, 'w');
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(test::read_file(HostPath("new")), data);
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, data.data(), 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
}

TEST_F(Win32Files, CurrentDirectoryAndDriveForms) {
    fs::create_directory(HostPath("sub"));
    char buffer[MAX_PATH];
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), dir_.size());
    EXPECT_EQ(std::string(buffer), dir_);
    EXPECT_EQ(GetCurrentDirectoryA(4, buffer), dir_.size() + 1) << "too small: the size needed";
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(SetCurrentDirectoryA("C:"));
    EXPECT_EQ(fs::current_path().string(), dir_);
    EXPECT_TRUE(SetCurrentDirectoryA(("c:" + dir_ + "\\sub").c_str()));
    EXPECT_EQ(fs::current_path().string(), HostPath("sub"));
    EXPECT_TRUE(SetCurrentDirectoryA("..\\sub\\"));
    EXPECT_FALSE(SetCurrentDirectoryA(""));
    EXPECT_FALSE(SetCurrentDirectoryA("missing"));
    EXPECT_EQ(fs::current_path().string(), HostPath("sub"));
}

TEST(Wsprintf, FormatsLikePrintfUpToItsLimit) {
    char buffer[2048];
    EXPECT_EQ(wsprintfA(buffer, "%5d|%-3s|%c|%ld%%", 42, "ab", 'x', 123456789L), 22);
    EXPECT_STREQ(buffer, "   42|ab |x|123456789%");
    const std::string long_text(1500, 'y');
    EXPECT_EQ(wsprintfA(buffer, "%s", long_text.c_str()), 1023);
    EXPECT_EQ(std::string(buffer), long_text.substr(0, 1023));
}

TEST(Strings, CompareAndCopy) {
    char buffer[8];
    EXPECT_EQ(lstrcpyA(buffer, "abc"), buffer);
    EXPECT_EQ(lstrcmpA(buffer, "abc"), 0);
    EXPECT_LT(lstrcmpA("abc", "abd"), 0);
    EXPECT_GT(lstrcmpA("b", "abc"), 0);
    EXPECT_EQ(lstrcmpA(buffer, ""), 1);
}

}  // namespace
