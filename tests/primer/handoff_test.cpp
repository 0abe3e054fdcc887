// handoff_test.cpp - the paths of the hand-over and the wait for the wizard.
#include "primer/handoff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/forms.h"
#include "tests/support/temp_dir.h"

// An empty string is not special: it becomes a lone backslash. "C:" gets one as well, which turns
// the drive's current directory into its root.
TEST(WithTrailingBackslash, AppendsOneOnlyWhenMissing) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "\\"},
        {"C:\\TEMP", "C:\\TEMP\\"},
        {"C:\\TEMP\\", "C:\\TEMP\\"},
        {"C:", "C:\\"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(WithTrailingBackslash(in), out);
    }
}

// The separator stays in the result, so a file name can be appended directly. "C:VNX1A2B.TMP"
// gives "C:" without a backslash, which keeps the path relative to the drive's current directory,
// and a bare name gives an empty string.
TEST(DirectoryPart, EndsAtTheLastBackslashOrColon) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\TEMP\\VNX1A2B.TMP", "C:\\TEMP\\"},
        {"C:VNX1A2B.TMP", "C:"},
        {"VNX1A2B.TMP", ""},
        {"\\tmp\\VNXab\\VNX1A2B.TMP", "\\tmp\\VNXab\\"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(DirectoryPart(in), out);
    }
}

// A dot counts only after the last backslash or colon. In "C:\TEMP.DIR\VNX1A2B" the dot belongs to
// the directory, so ".ini" is appended; in "a.b.c" only ".c" is replaced. A dot at the very end is
// an empty extension and does not get doubled.
TEST(ParamsFilePath, ReplacesTheExtensionOfTheNameOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\TEMP\\VNX1A2B.TMP", "C:\\TEMP\\VNX1A2B.ini"},
        {"C:\\TEMP\\VNX1A2B", "C:\\TEMP\\VNX1A2B.ini"},
        {"C:\\TEMP.DIR\\VNX1A2B", "C:\\TEMP.DIR\\VNX1A2B.ini"},
        {"C:.X\\VNX", "C:.X\\VNX.ini"},
        {"A.B:VNX", "A.B:VNX.ini"},
        {"C:\\T\\a.b.c", "C:\\T\\a.b.ini"},
        {"C:\\T\\name.", "C:\\T\\name.ini"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(ParamsFilePath(in), out);
    }
}

// The names refused here are empty or hold a backslash, a slash or a colon; dots alone do not
// count.
TEST(IsPlainFileName, RefusesNamesThatLeaveTheDirectory) {
    const std::pair<const char*, bool> cases[] = {
        {"english", true},   {"en-us", true},    {"..", true},      {"", false},
        {"..\\evil", false}, {"../evil", false}, {"C:evil", false}, {"sub\\en", false},
    };
    for (const auto& [name, plain] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IsPlainFileName(name), plain);
    }
}

// A key such as "con" made the language file "<temp>\con.lng", which Windows
// opens as a device in every directory.
TEST(IsLanguageKey, OnWindowsRefusesKeysWhoseFileIsADeviceOrARefusedName) {
    // Windows reserves device names in any letter case and also with an extension, hence "CON" and
    // "nul.x", while "com0" and "conx" only resemble them. A key refused under the POSIX rule is
    // refused under the Windows rule too.
    struct Case {
        const char* key;
        bool posix;
        bool windows;
    } cases[] = {
        {"en", true, true},        {"english", true, true},    {"com0", true, true},
        {"conx", true, true},      {"con", true, false},       {"CON", true, false},
        {"Aux", true, false},      {"nul.x", true, false},     {"com1", true, false},
        {"LPT9", true, false},     {"conin$", true, false},    {"prn ", true, false},
        {"a?b", true, false},      {"a*b", true, false},       {"a|b", true, false},
        {"tab\tkey", true, false}, {"..\\evil", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The second argument selects the rule, so both are tested on every platform.
        EXPECT_EQ(IsLanguageKey(c.key, false), c.posix);
        EXPECT_EQ(IsLanguageKey(c.key, true), c.windows);
    }
    // Without that argument the build's own rule applies: "con" is accepted exactly when
    // kWindowsNames is false.
    EXPECT_EQ(IsLanguageKey("con"), !kWindowsNames) << "this build's rule";
}

TEST(RunWizardAndWait, ReturnsOnceTheProgramHasEndedOrAtOnceWhenItCannotStart) {
    TApplication app;
    const test::TempDir dir(::testing::TempDir(), "handoff");
    const std::string record = dir.path() + "/record.txt";
    ::setenv("WIZARD_RECORD", record.c_str(), 1);
    ::setenv("WIZARD_SLEEP_MS", "200", 1);
    // Starts at 0, so a value of 32 or more can only have come from the call.
    win16::HINSTANCE started = 0;
    // The parameter file does not exist, yet the result is true: it tells whether the program
    // started, not how it fared.
    EXPECT_TRUE(
        RunWizardAndWait(TEST_WIZARD, "\\no\\such\\params.ini", win16::SW_SHOWNORMAL, &started));
    ::unsetenv("WIZARD_SLEEP_MS");
    EXPECT_TRUE(FileExists(record)) << "the program ran";
    // In Win16, instance values below 32 are error codes.
    EXPECT_GE(started, 32) << "its instance";
    // A usage count of zero right after the return shows that the call waited for the program's
    // end.
    EXPECT_EQ(win16::GetModuleUsage(started), 0) << "it has ended";
    DeleteFile(record);
    // The instance pointer may be left out.
    EXPECT_FALSE(RunWizardAndWait("\\no\\such\\wizrun.exe", "x.ini", win16::SW_SHOWNORMAL));
}
