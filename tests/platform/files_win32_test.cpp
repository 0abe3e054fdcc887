// files_win32_test.cpp - what the Win32 file services add to the portable
// behaviour: enforced share modes, DOS error numbers and DOS rename rules.
#include <gtest/gtest.h>

#include <string>

#include "platform/classes.h"
#include "platform/dostime.h"
#include "platform/sysutils.h"
#include "platform/win32/native.h"
#include "tests/support/temp_dir.h"

namespace {

using Win32Files = test::TempDirTest;

// Closes a handle of the file services when the test leaves its scope.
class Opened {
  public:
    // Takes over the handle whether or not the open succeeded; a test asks Valid() before relying
    // on it.
    explicit Opened(THandle handle) : handle_(handle) {}
    ~Opened() { FileClose(handle_); }
    // A copy would close the same handle a second time.
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    bool Valid() const { return handle_ != kInvalidHandle; }

  private:
    THandle handle_;
};

// Opens one file twice at once for each pair of modes. Windows checks both directions: the second
// access against what the first open shares, and the first access against what the second shares.
TEST_F(Win32Files, ShareModesDecideWhetherASecondOpenSucceeds) {
    struct Case {
        const char* name;
        std::uint16_t first;
        std::uint16_t second;
        bool second_opens;
    };
    static const Case kCases[] = {
        {"deny-none twice", fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareDenyNone, true},
        {"writer beside deny-none", fmOpenRead | fmShareDenyNone, fmOpenWrite | fmShareDenyNone,
         true},
        {"exclusive", fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
        {"compatibility is exclusive", fmOpenRead, fmOpenRead, false},
        {"deny-write lets readers in", fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite,
         true},
        {"deny-write keeps writers out", fmOpenRead | fmShareDenyWrite,
         fmOpenReadWrite | fmShareDenyNone, false},
        {"deny-read keeps readers out", fmOpenWrite | fmShareDenyRead, fmOpenRead | fmShareDenyNone,
         false},
    };
    { TFileStream out(Path("s.txt"), fmCreate); }
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both handles close at the end of each pass, so the next pair starts with the file
        // unopened.
        const Opened first(FileOpen(Path("s.txt"), c.first));
        // If the first open failed, the result of the second would say nothing about sharing.
        ASSERT_TRUE(first.Valid());
        const Opened second(FileOpen(Path("s.txt"), c.second));
        EXPECT_EQ(second.Valid(), c.second_opens);
    }
}

// Regression: the file services converted DOS times with today's bias, so in December a
// file dated in April came out an hour off in a zone with daylight saving time. A program
// under Wine takes its zone from its Unix environment: this runs as a test of its own with
// TZ=America/New_York (tests/platform/CMakeLists.txt).
TEST_F(Win32Files, DosTimesTakeTheOffsetOfTheirDate) {
    char zone[64] = "";
    GetEnvironmentVariableA("TZ", zone, sizeof zone);
    // An unset variable leaves the buffer empty, which also leads to the skip.
    if (std::string(zone) != "America/New_York")
        GTEST_SKIP() << "runs with TZ=America/New_York";
    struct Case {
        const char* name;
        TDosDateTime local;
        int utc_hour;
    };
    const Case cases[] = {
        {"summer: EDT, UTC-4", {2003, 4, 15, 12, 34, 56}, 16},
        {"winter: EST, UTC-5", {2003, 12, 15, 12, 34, 56}, 17},
    };
    // The offset must follow the date in the file: 12:34 on 15 April is 16:34 UTC with four hours
    // added, and 12:34 on 15 December is 17:34 with five.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t age = PackDosDateTime(c.local);
        {
            // The block closes the stream before the file is opened again below; that open shares
            // only reading and would clash with a stream still writing.
            TFileStream out(Path("t.txt"), fmCreate);
            ASSERT_EQ(FileSetDate(out.Handle(), age), 0);
        }
        // Reads the stored UTC time straight from Windows. A round trip through FileSetDate and
        // FileAge alone would hide a wrong offset applied equally both ways.
        const HANDLE file = CreateFileA(Path("t.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME written{};
        GetFileTime(file, nullptr, nullptr, &written);
        CloseHandle(file);
        SYSTEMTIME utc{};
        ASSERT_TRUE(FileTimeToSystemTime(&written, &utc));
        EXPECT_EQ(utc.wHour, c.utc_hour);
        EXPECT_EQ(utc.wMinute, 34);
        // The seconds, 56, are even, so the packed value can match exactly.
        EXPECT_EQ(FileAge(Path("t.txt")), age) << "and back to the same local time";
    }
}

// Windows keeps the image of a running program open, so the program can read its own file only
// with a share mode that gets along with that use.
TEST_F(Win32Files, RunningProgramReadsItsOwnFileWithDenyNone) {
    char self[MAX_PATH];
    // GetModuleFileNameA returns 0 when it fails, and self would then hold no usable path.
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    const Opened own(FileOpen(self, fmOpenRead | fmShareDenyNone));
    EXPECT_TRUE(own.Valid());
}

TEST_F(Win32Files, UndefinedOpenModesAreRefused) {
    { TFileStream out(Path("m.txt"), fmCreate); }
    // The file exists and nobody has it open, so a refusal can come only from the mode.
    for (const std::uint16_t mode : {std::uint16_t{3}, std::uint16_t{0x50}, std::uint16_t{0x100}}) {
        SCOPED_TRACE(mode);
        const Opened opened(FileOpen(Path("m.txt"), mode));
        EXPECT_FALSE(opened.Valid());
    }
}

TEST_F(Win32Files, FailuresReportDosErrorNumbers) {
    TSearchRec rec;
    // 2 means the file was not found and 3 that the path was not: the code tells a missing file
    // from a missing directory.
    EXPECT_EQ(FileSetAttr(Path("missing.txt"), 0), 2);
    EXPECT_EQ(FileSetAttr(Path("nodir\\missing.txt"), 0), 3);
    EXPECT_EQ(FindFirst(Path("missing.txt"), faAnyFile, rec), 2);
    // A pattern that matches nothing gives 18, no more files, where a plain missing name gives 2.
    EXPECT_EQ(FindFirst(Path("*.none"), faAnyFile, rec), 18);
    EXPECT_EQ(FindFirst(Path("nodir\\*"), faAnyFile, rec), 3);

    TFileStream out(Path("d.txt"), fmCreate);
    // Month 13 fits the four bits of its field, so the value packs without loss although no such
    // date exists. The time word is 0, midnight.
    const std::int32_t month_13 = static_cast<std::int32_t>((17u << 9 | 13u << 5 | 1u) << 16);
    // 87 is the Windows code for an invalid parameter: the date is refused when it is converted.
    EXPECT_EQ(FileSetDate(out.Handle(), month_13), 87);
    // The stream out is still in scope and holds the file, so the delete has to report failure.
    EXPECT_FALSE(DeleteFile(Path("d.txt"))) << "the file is open exclusively";
}

}  // namespace
